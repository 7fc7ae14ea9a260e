#pragma once
// DownloadBodyWriter: the write (and hash) side of a download body.
//
// Reply chunks come in whatever sizes the HTTP layer delivers, often a few KiB. The writer copies
// them into blocks of kDownloadBlockSize and writes each full block with one pwrite at its offset,
// so the file sees few large writes. When it hashes, every written block then goes to a SHA-256
// running on a second thread through a small bounded pool of blocks: receiving and writing go on
// while the previous blocks are hashed, and a hasher that falls behind holds the writer back
// instead of growing memory (at most kDownloadHashBlocks blocks per writer).
//
// Bytes appended but not yet written are in memory only: flush() writes them, and every exit path
// of a download flushes, so the file holds all that was received before an error.
//
// Write-back follows the writer: every kDownloadWritebackWindow bytes, the window just written is
// started on its way to the disk, and the writer then waits for the window before it (older
// ranges before newer ones), so the dirty pages stay bounded and the final fdatasync of the commit
// finds at most two windows left instead of the whole file. None of this makes anything durable:
// the commit's fdatasync still does, before the download counts as done.
//
// Owned and used by one thread (the data path's); the hasher thread is private and is stopped and
// joined by finish_digest() or the destructor. The File must outlive the writer.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/error/error.h"
#include "core/fs/file_ops.h"
#include "core/transfer/download/sha256_digest.h"

namespace lanternwick::transfer {

inline constexpr std::size_t kDownloadBlockSize = 1048576;
inline constexpr std::size_t kDownloadHashBlocks = 4;
inline constexpr std::uint64_t kDownloadWritebackWindow = 32 * 1024 * 1024;

class DownloadBodyWriter {
 public:
  // Writes into `file` from byte `offset` on. With a digest, the writer hashes: `digest` holds the
  // state of the bytes before `offset` and every appended byte is fed to it in order.
  DownloadBodyWriter(fs::File& file, std::uint64_t offset,
                     std::optional<Sha256Digest> digest = std::nullopt);
  ~DownloadBodyWriter();
  DownloadBodyWriter(const DownloadBodyWriter&) = delete;
  DownloadBodyWriter& operator=(const DownloadBodyWriter&) = delete;

  // Copies `bytes` in, writing every block that fills. A failed write answers its errno; the
  // bytes of that block are then lost to the file (the writer stays usable for flush()).
  fs::SysResult<void> append(std::span<const std::byte> bytes);
  // Writes the bytes still buffered.
  fs::SysResult<void> flush();
  // Bytes known to the writer (written or buffered), counted from byte 0 of the file.
  std::uint64_t end_offset() const noexcept { return written_ + fill_; }
  bool hashing() const noexcept { return hasher_ != nullptr; }

  // The digest of every byte written so far (call flush() first: buffered bytes are not in it),
  // as 64 lower-case hexadecimal characters. Waits for the hasher to take the last block; the
  // writer hashes nothing after this. unknown when the writer does not hash or the crypto library
  // fails.
  Result<std::string> finish_digest();

 private:
  struct Hasher;
  fs::SysResult<void> write_block();
  // A fresh block for the next bytes (the hasher gives one back, or a new one while the pool is
  // not full); the filled one goes to the hasher.
  void hand_over_block();
  // Starts write-back of a full window behind the writer and waits for the one before it. Its
  // failures are ignored: a real write fault shows in the commit's fdatasync.
  void write_back_behind();

  fs::File& file_;
  std::uint64_t written_;  // bytes on disk (the offset of the current block)
  std::vector<std::byte> block_;
  std::size_t fill_ = 0;
  std::optional<int> failed_;           // the errno of a failed write: every later write answers it
  std::uint64_t window_start_;          // the first byte whose write-back is not started yet
  std::optional<std::uint64_t> older_;  // the start of the window started last, not waited for
  std::unique_ptr<Hasher> hasher_;
};

}  // namespace lanternwick::transfer

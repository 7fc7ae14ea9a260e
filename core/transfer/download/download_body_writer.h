#pragma once
// DownloadBodyWriter: the write (and hash) side of a download body.
//
// Reply chunks come in whatever sizes the HTTP layer delivers, often a few KiB. The writer copies
// them into blocks of kDownloadBlockSize and writes each full block with one pwrite at its offset,
// so the file sees few large writes. When it hashes, each filled block goes through a small bounded
// pool of blocks to a write thread of its own, which writes it, and then to a SHA-256 running on a
// third thread: receiving, writing and hashing go on side by side (in memory a write costs about
// as much as the receiving, and the digest is then the one step left in line), and a write or hash
// that falls behind holds the receiving back instead of growing memory (at most
// kDownloadHashBlocks blocks per writer). A failed write is answered by the next append() or
// flush().
//
// Bytes appended but not yet written are in memory only: flush() writes them and waits for every
// block handed to the write thread, and every exit path of a download flushes, so the file holds
// all that was received before an error.
//
// Syncing follows the writer: every kDownloadWritebackWindow bytes, the window just written is
// started on its way to the disk, and a private syncer thread is asked for an fdatasync of the
// file (one at a time; requests that come while one runs share the next). On a disk the costly
// part of a durable write is the device's own flush, not the page writes; done once at the end it
// comes after the transfer, done behind the writer it overlaps it, and the commit's fdatasync
// finds little left. The writer never waits for these syncs, and none of them is what makes the
// download durable: the commit's fdatasync still is, before the download counts as done. A syncer
// thread that cannot start only loses the overlap.
//
// Owned and used by one thread (the data path's); the write, hash and syncer threads are private.
// The write and syncer threads use the File's descriptor: call flush() and finish_syncing() before
// the File is closed (the destructor ends both threads too). The File must outlive the writer.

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
inline constexpr std::size_t kDownloadHashBlocks = 8;
inline constexpr std::uint64_t kDownloadWritebackWindow = 32 * 1024 * 1024;

// Takes the blocks a writer has put in its file: the digest of a ranged download hashes them from
// memory instead of reading them back.
class WrittenBlockSink {
 public:
  // Bytes offset..offset+size-1 of the file are written, as the first `size` bytes of `block`
  // hold them. The sink may keep the buffer by putting another one of the same size in its
  // place; it keeps no reference to it otherwise.
  virtual void take(std::uint64_t offset, std::vector<std::byte>& block, std::size_t size) = 0;

 protected:
  ~WrittenBlockSink() = default;
};

class DownloadBodyWriter {
 public:
  // Writes into `file` from byte `offset` on. With a digest, the writer hashes: `digest` holds the
  // state of the bytes before `offset` and every appended byte is fed to it in order.
  DownloadBodyWriter(fs::File& file, std::uint64_t offset,
                     std::optional<Sha256Digest> digest = std::nullopt);
  // Without a digest; each block, once written, goes to `sink` when there is one (it must outlive
  // the writer).
  DownloadBodyWriter(fs::File& file, std::uint64_t offset, WrittenBlockSink* sink);
  ~DownloadBodyWriter();
  DownloadBodyWriter(const DownloadBodyWriter&) = delete;
  DownloadBodyWriter& operator=(const DownloadBodyWriter&) = delete;

  // Copies `bytes` in, writing every block that fills. A failed write answers its errno; the
  // bytes of that block are then lost to the file (the writer stays usable for flush()).
  fs::SysResult<void> append(std::span<const std::byte> bytes);
  // Writes the bytes still buffered.
  fs::SysResult<void> flush();
  // Ends the syncs behind the writer, waiting for those asked for so far; later windows ask for
  // none. Answers the errno of the first sync that failed: the file then cannot be trusted to hold
  // what was written, whatever a later sync says. Makes nothing durable by contract (the commit's
  // fdatasync does).
  fs::SysResult<void> finish_syncing();
  // Bytes known to the writer (written or buffered), counted from byte 0 of the file.
  std::uint64_t end_offset() const noexcept { return written_ + fill_; }
  // Bytes written to the file (buffered ones, and handed ones not written yet, not included),
  // counted from byte 0 of the file.
  std::uint64_t written_end() const noexcept;
  bool hashing() const noexcept { return hasher_ != nullptr; }

  // The digest of every byte written so far (call flush() first: buffered bytes are not in it),
  // as 64 lower-case hexadecimal characters. Waits for the hasher to take the last block; the
  // writer hashes nothing after this. unknown when the writer does not hash or the crypto library
  // fails.
  Result<std::string> finish_digest();

 private:
  struct Hasher;
  struct Syncer;
  fs::SysResult<void> write_block();
  // The filled block goes to the write and hash threads, and a fresh one takes its place (one
  // given back, or a new one while the pool is not full). Answers the errno of a write that
  // failed before.
  fs::SysResult<void> hand_over_block();
  // Starts write-back of the window behind the writer up to `upto` and asks the syncer for a
  // sync. Its failures are ignored: a real write fault shows in the commit's fdatasync.
  void sync_behind(std::uint64_t upto);

  fs::File& file_;
  std::uint64_t written_;  // the offset of the current block (written, or handed to the writes)
  std::vector<std::byte> block_;
  std::size_t fill_ = 0;
  std::optional<int> failed_;           // the errno of a failed write: every later write answers it
  std::uint64_t window_start_;          // the first byte whose write-back is not started yet
  WrittenBlockSink* sink_ = nullptr;
  std::unique_ptr<Hasher> hasher_;
  std::unique_ptr<Syncer> syncer_;  // started at the first full window
  bool syncing_finished_ = false;   // no syncer (any more): finished, or it could not start
};

}  // namespace lanternwick::transfer

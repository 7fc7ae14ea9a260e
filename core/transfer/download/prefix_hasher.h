#pragma once
// PrefixHasher: the SHA-256 of a ranged download's part file, computed while its segments still
// arrive.
//
// Pieces finish in any order, but once bytes 0..N are all written they never change again within
// the attempt. The ranged download tells the hasher each new N (advance); a private thread hashes
// front to back up to N, so by the time the last piece is in, little is left to hash. The range
// workers hand over each block once it is in the file (take): the thread hashes those bytes from
// the block itself, and reads from the part file (the page cache) only what no block holds, such
// as the segments kept from an earlier attempt or the blocks handed over while too much was kept
// already. A block's bytes are the file's, so where the bytes come from never changes the digest.
// finish() stops the thread and hashes the rest on the caller's thread, through the caller's pause
// and cancel checkpoint before every step of at most 1 MiB, exactly as hash_existing_file would;
// the digest therefore covers the whole file, whatever its length.
//
// advance() and take() may be called from any thread; finish() and the destructor by the owner
// only. The thread is stopped and joined by finish() or the destructor, whichever comes first. The
// FileOps must outlive the hasher.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/error/error.h"
#include "core/fs/file_ops.h"
#include "core/transfer/download/download_body_writer.h"
#include "core/transfer/download/download_digest.h"
#include "core/transfer/download/sha256_digest.h"

namespace lanternwick::transfer {

class PrefixHasher final : public WrittenBlockSink {
 public:
  // At most this many bytes of handed-over blocks are kept ahead of the hash; beyond it a block is
  // left to its worker and its bytes are read back from the file. The workers start pieces only
  // within kHashLead of the hash, which keeps them well below it.
  static constexpr std::uint64_t kMaxKeptBytes = 48 * 1024 * 1024;

  // Called on the hashing thread with the end of the run hashed from byte 0, each time it grows
  // (a test seam: it shows how far the digest has come while the transfer runs).
  using OnHashed = std::function<void(std::uint64_t)>;

  PrefixHasher(const std::filesystem::path& path, fs::FileOps& ops, OnHashed on_hashed = {});
  ~PrefixHasher();
  PrefixHasher(const PrefixHasher&) = delete;
  PrefixHasher& operator=(const PrefixHasher&) = delete;

  // Bytes 0..limit-1 are final: the thread may hash up to there. A smaller limit than before is
  // ignored.
  void advance(std::uint64_t limit);

  // Bytes offset..offset+size-1 of the file are written and final within the attempt, as `block`
  // holds them: the hasher keeps the block, unless the hash is past it or enough is kept already,
  // and puts a buffer of kDownloadBlockSize bytes in its place.
  void take(std::uint64_t offset, std::vector<std::byte>& block, std::size_t size) override;

  // Blocks while `offset` lies `lead` bytes or more beyond what the thread has hashed, until the
  // hash comes nearer, the thread has ended (it failed, or finish() or the destructor stopped it)
  // or `stop` is requested. The range workers call it before fetching a piece: bytes the hash
  // cannot reach soon only take the cores it needs. Whoever waits must hold no bytes below
  // `offset` back from the written run, or the hash could not get there.
  void wait_for_room(std::uint64_t offset, std::uint64_t lead, std::stop_token stop);

  // The digest of the whole file as 64 lower-case hexadecimal characters. Errors as
  // hash_existing_file: io "open file for hash failed: ...", io "read file for hash failed: ...",
  // the checkpoint's error, or state "transfer cancelled" once `stop` is requested. A read that
  // failed on the thread is not trusted: the file is then hashed again from byte 0.
  Result<std::string> finish(const HashCheckpoint& checkpoint, std::stop_token stop);

 private:
  struct Block {
    std::vector<std::byte> bytes;
    std::size_t size = 0;
  };
  // The next step from hashed_: a kept block that holds byte hashed_ (taken out of the map), or
  // else how many bytes to read from the file (never past `limit` or the next kept block).
  struct Step {
    std::uint64_t offset = 0;  // of the block
    Block block;
    std::uint64_t read = 0;
  };

  void run();
  void stop_thread();
  // Hashes one step; false when a read failed or found the file short.
  bool hash_step(Step& step);
  // The next step within bytes below `limit`, or one with nothing to do; drops the kept blocks the
  // hash has passed. mutex_ held.
  Step next_step_locked(std::uint64_t limit);
  void give_back_locked(std::vector<std::byte> bytes);
  // Publishes hashed_ to the waiters and the seam.
  void reached();

  const std::filesystem::path path_;
  fs::FileOps& ops_;
  const OnHashed on_hashed_;
  fs::File file_;  // read by the thread while it runs, then by finish()
  Sha256Digest digest_;
  std::vector<std::byte> buffer_;
  std::uint64_t hashed_ = 0;  // touched by the thread while it runs, then by finish()
  bool broken_ = false;       // likewise: the thread's open or read failed

  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable_any room_cv_;  // wait_for_room's waiters
  std::uint64_t limit_ = 0;              // guarded by mutex_
  std::uint64_t reached_ = 0;            // guarded by mutex_; hashed_ as the others see it
  std::map<std::uint64_t, Block> kept_;  // guarded by mutex_; by offset, not overlapping
  std::uint64_t kept_bytes_ = 0;         // guarded by mutex_
  std::vector<std::vector<std::byte>> spare_;  // guarded by mutex_; hashed blocks' buffers
  static constexpr std::uint64_t kNoMark = ~std::uint64_t{0};
  std::uint64_t wake_at_ = kNoMark;  // guarded by mutex_; the lowest mark a waiter waits for
  bool ended_ = false;               // guarded by mutex_; the thread hashes no more
  bool stopping_ = false;            // guarded by mutex_
  std::thread thread_;
};

}  // namespace lanternwick::transfer

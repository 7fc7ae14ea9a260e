#pragma once
// PrefixHasher: the SHA-256 of a ranged download's part file, computed while its segments still
// arrive.
//
// Pieces finish in any order, but once bytes 0..N are all written they never change again within
// the attempt (the hash reads them back from the page cache; whether they reached the disk yet does
// not change what is read). The ranged download tells the hasher each new N (advance); a private
// thread reads the part file front to back up to N and feeds the digest, so by the time the last
// piece is in, little is left to hash. finish() stops the thread and hashes the rest of the file on
// the caller's thread, through the caller's pause and cancel checkpoint before every 1 MiB read,
// exactly as hash_existing_file would; the digest therefore covers the whole file, whatever its
// length.
//
// advance() may be called from any thread; finish() and the destructor by the owner only. The
// thread is stopped and joined by finish() or the destructor, whichever comes first. The FileOps
// must outlive the hasher.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/error/error.h"
#include "core/fs/file_ops.h"
#include "core/transfer/download/download_digest.h"
#include "core/transfer/download/sha256_digest.h"

namespace lanternwick::transfer {

class PrefixHasher {
 public:
  PrefixHasher(const std::filesystem::path& path, fs::FileOps& ops);
  ~PrefixHasher();
  PrefixHasher(const PrefixHasher&) = delete;
  PrefixHasher& operator=(const PrefixHasher&) = delete;

  // Bytes 0..limit-1 are final: the thread may hash up to there. A smaller limit than before is
  // ignored.
  void advance(std::uint64_t limit);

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
  void run();
  void stop_thread();


  const std::filesystem::path path_;
  fs::FileOps& ops_;
  fs::File file_;  // read front to back; by the thread while it runs, then by finish()
  Sha256Digest digest_;
  std::vector<std::byte> buffer_;
  std::uint64_t hashed_ = 0;  // touched by the thread while it runs, then by finish()
  bool broken_ = false;       // likewise: the thread's open or read failed

  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable_any room_cv_;  // wait_for_room's waiters
  std::uint64_t limit_ = 0;              // guarded by mutex_
  std::uint64_t reached_ = 0;            // guarded by mutex_; hashed_ as the waiters see it
  static constexpr std::uint64_t kNoMark = ~std::uint64_t{0};
  std::uint64_t wake_at_ = kNoMark;      // guarded by mutex_; the lowest mark a waiter waits for
  bool ended_ = false;                   // guarded by mutex_; the thread hashes no more
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace lanternwick::transfer

#include "core/transfer/download/prefix_hasher.h"

#include <fcntl.h>

#include <algorithm>

namespace lanternwick::transfer {

PrefixHasher::PrefixHasher(const std::filesystem::path& path, fs::FileOps& ops)
    : path_(path), ops_(ops), buffer_(kHashBufferSize) {
  auto file = fs::open_file(ops_, path_, O_RDONLY | O_NOFOLLOW);
  if (!file) {
    broken_ = true;
    ended_ = true;
    return;
  }
  // No sequential advice: the bytes read are in the page cache already, and read-ahead would run
  // past the written run into the part file's holes while the range workers fill them (on ext4
  // that doubled the time of a ranged download with a digest).
  file_ = std::move(*file);
  thread_ = std::thread([this] {
    run();
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    room_cv_.notify_all();
  });
}

PrefixHasher::~PrefixHasher() { stop_thread(); }

void PrefixHasher::advance(std::uint64_t limit) {
  {
    std::lock_guard lock(mutex_);
    if (limit <= limit_) return;
    limit_ = limit;
  }
  cv_.notify_all();
}

void PrefixHasher::wait_for_room(std::uint64_t offset, std::uint64_t lead,
                                 std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // The thread wakes a waiter only once the hash has reached the lowest mark asked for, not after
  // every read: woken that often, the waiters would take its processor from it.
  while (!ended_ && offset >= reached_ + lead && !stop.stop_requested()) {
    const std::uint64_t mark = offset - lead + 1;
    wake_at_ = std::min(wake_at_, mark);
    room_cv_.wait(lock, stop, [&] { return ended_ || reached_ >= mark || wake_at_ > mark; });
  }
}

void PrefixHasher::stop_thread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PrefixHasher::run() {
  for (;;) {
    std::uint64_t target;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return stopping_.load() || limit_ > hashed_; });
      if (stopping_) return;
      target = limit_;
    }
    while (hashed_ < target) {
      if (stopping_) return;
      const auto want =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), target - hashed_));
      auto n = file_.read(std::span<std::byte>(buffer_).first(want));
      if (!n || *n == 0) {
        // A short file or a failed read: finish() starts over from byte 0.
        broken_ = true;
        return;
      }
      digest_.update(std::span<const std::byte>(buffer_).first(*n));
      hashed_ += *n;
      bool wake;
      {
        std::lock_guard lock(mutex_);
        reached_ = hashed_;
        wake = reached_ >= wake_at_;
        if (wake) wake_at_ = kNoMark;
      }
      if (wake) room_cv_.notify_all();
    }
  }
}

Result<std::string> PrefixHasher::finish(const HashCheckpoint& checkpoint, std::stop_token stop) {
  stop_thread();
  if (broken_) return hash_existing_file(path_, checkpoint, stop, ops_);
  for (;;) {
    if (checkpoint) {
      if (auto passed = checkpoint(); !passed) return fail(std::move(passed.error()));
    }
    if (stop.stop_requested()) return fail(CoreError::state("transfer cancelled"));
    auto n = file_.read(buffer_);
    if (!n) return fail(CoreError::io("read file for hash failed: " + fs::errno_text(n.error())));
    if (*n == 0) break;
    digest_.update(std::span<const std::byte>(buffer_).first(*n));
    hashed_ += *n;
  }
  return digest_.finish();
}

}  // namespace lanternwick::transfer

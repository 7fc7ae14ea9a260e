#include "core/transfer/download/prefix_hasher.h"

#include <fcntl.h>

#include <algorithm>
#include <utility>

namespace lanternwick::transfer {

namespace {

constexpr std::uint64_t kToTheEnd = ~std::uint64_t{0};

}  // namespace

PrefixHasher::PrefixHasher(const std::filesystem::path& path, fs::FileOps& ops, OnHashed on_hashed)
    : path_(path), ops_(ops), on_hashed_(std::move(on_hashed)), buffer_(kHashBufferSize) {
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

void PrefixHasher::take(std::uint64_t offset, std::vector<std::byte>& block, std::size_t size) {
  if (size == 0 || size > block.size()) return;
  // Kept only while the thread hashes, ahead of it, within the cap, and beside the kept blocks
  // rather than over one of them (no two writes of an attempt cover the same bytes, so an overlap
  // would be a fault: the file then decides).
  auto keeps = [&] {
    if (ended_ || stopping_ || offset + size <= reached_) return false;
    if (kept_bytes_ + size > kMaxKeptBytes) return false;
    const auto above = kept_.lower_bound(offset);
    if (above != kept_.end() && above->first < offset + size) return false;
    if (above != kept_.begin()) {
      const auto below = std::prev(above);
      if (below->first + below->second.size > offset) return false;
    }
    return true;
  };
  std::vector<std::byte> replacement;
  {
    std::lock_guard lock(mutex_);
    if (!keeps()) return;
    if (!spare_.empty()) {
      replacement = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  // A new buffer only while the hash runs behind more than ever before; made outside the lock,
  // which the thread takes at every step.
  if (replacement.size() != block.size()) replacement = std::vector<std::byte>(block.size());
  {
    std::lock_guard lock(mutex_);
    if (!keeps()) {
      give_back_locked(std::move(replacement));
      return;
    }
    kept_.emplace(offset, Block{std::move(block), size});
    kept_bytes_ += size;
  }
  block = std::move(replacement);
  cv_.notify_all();
}

void PrefixHasher::wait_for_room(std::uint64_t offset, std::uint64_t lead,
                                 std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // The thread wakes a waiter only once the hash has reached the lowest mark asked for, not after
  // every step: woken that often, the waiters would take its processor from it.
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

PrefixHasher::Step PrefixHasher::next_step_locked(std::uint64_t limit) {
  while (!kept_.empty()) {
    auto first = kept_.begin();
    if (first->first + first->second.size > hashed_) break;
    kept_bytes_ -= first->second.size;
    give_back_locked(std::move(first->second.bytes));
    kept_.erase(first);
  }
  Step step;
  if (!kept_.empty() && kept_.begin()->first <= hashed_) {
    auto node = kept_.extract(kept_.begin());
    kept_bytes_ -= node.mapped().size;
    step.offset = node.key();
    step.block = std::move(node.mapped());
    return step;
  }
  std::uint64_t end = limit;
  if (!kept_.empty()) end = std::min(end, kept_.begin()->first);
  if (end > hashed_) step.read = std::min<std::uint64_t>(buffer_.size(), end - hashed_);
  return step;
}

void PrefixHasher::give_back_locked(std::vector<std::byte> bytes) {
  // No more spare buffers than could ever be kept at once.
  if (bytes.size() == kDownloadBlockSize && spare_.size() < kMaxKeptBytes / kDownloadBlockSize) {
    spare_.push_back(std::move(bytes));
  }
}

bool PrefixHasher::hash_step(Step& step) {
  if (step.read == 0) {
    const std::span<const std::byte> bytes(step.block.bytes.data(), step.block.size);
    digest_.update(bytes.subspan(static_cast<std::size_t>(hashed_ - step.offset)));
    hashed_ = step.offset + step.block.size;
    return true;
  }
  auto n = file_.pread(std::span<std::byte>(buffer_).first(static_cast<std::size_t>(step.read)),
                       hashed_);
  if (!n || *n == 0) return false;
  digest_.update(std::span<const std::byte>(buffer_).first(*n));
  hashed_ += *n;
  return true;
}

void PrefixHasher::reached() {
  bool wake;
  {
    std::lock_guard lock(mutex_);
    reached_ = hashed_;
    wake = reached_ >= wake_at_;
    if (wake) wake_at_ = kNoMark;
  }
  if (wake) room_cv_.notify_all();
  if (on_hashed_) on_hashed_(hashed_);
}

void PrefixHasher::run() {
  for (;;) {
    Step step;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (stopping_) return;
        step = next_step_locked(limit_);
        if (step.read > 0 || step.block.size > 0) break;
        cv_.wait(lock);
      }
    }
    if (!hash_step(step)) {
      // A short file or a failed read: finish() starts over from byte 0.
      broken_ = true;
      return;
    }
    if (step.read == 0) {
      std::lock_guard lock(mutex_);
      give_back_locked(std::move(step.block.bytes));
    }
    reached();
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
    Step step;
    {
      std::lock_guard lock(mutex_);
      step = next_step_locked(kToTheEnd);
    }
    if (step.read > 0) {
      auto n = file_.pread(
          std::span<std::byte>(buffer_).first(static_cast<std::size_t>(step.read)), hashed_);
      if (!n) return fail(CoreError::io("read file for hash failed: " + fs::errno_text(n.error())));
      if (*n == 0) break;
      digest_.update(std::span<const std::byte>(buffer_).first(*n));
      hashed_ += *n;
    } else {
      (void)hash_step(step);
    }
    reached();
  }
  return digest_.finish();
}

}  // namespace lanternwick::transfer

#pragma once
// PartPermits: the worker slots of one multipart upload. The dispatch loop takes a permit before
// it starts a part worker and the permit travels with that worker, so at most `count` part PUTs
// run at once. Each slot owns one read buffer that the workers holding it reuse, part after part
// and try after try: the upload's file buffers are `count` blocks of 4 MiB at most, whatever the
// file size.
//
// acquire() on the dispatch loop's thread; a PartPermit is moved into its worker, which gives it
// back with release() once its part is stored. A permit let go without release() (its worker
// failed, was stopped or threw) marks the permits abandoned: that worker's outcome is posted only
// after its permit is free, so the dispatch loop, which may already hold the freed slot, asks
// abandoned() to know that a failure is on its way before it starts another part. Thread-safe.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace lanternwick::transfer {

class PartPermits;

class PartPermit {
 public:
  PartPermit() = default;
  PartPermit(PartPermit&& other) noexcept = default;
  PartPermit& operator=(PartPermit&& other) noexcept {
    if (this != &other) {
      release();
      shared_ = std::move(other.shared_);
      buffer_ = std::move(other.buffer_);
    }
    return *this;
  }
  PartPermit(const PartPermit&) = delete;
  PartPermit& operator=(const PartPermit&) = delete;
  ~PartPermit() {
    if (shared_) {
      std::lock_guard lock(shared_->mutex);
      shared_->abandoned = true;
    }
    release();
  }

  // The slot's buffer; empty until a stream first sizes it.
  std::vector<std::byte>& buffer() noexcept { return buffer_; }
  bool held() const noexcept { return shared_ != nullptr; }

  // Gives the slot (and its buffer) back; idempotent.
  void release() {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->free.push_back(std::move(buffer_));
    }
    shared_->cv.notify_all();
    shared_.reset();
  }

 private:
  friend class PartPermits;
  struct Shared {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::vector<std::vector<std::byte>> free;  // guarded by mutex: one per slot not handed out
    bool abandoned = false;                      // guarded by mutex
  };
  PartPermit(std::shared_ptr<Shared> shared, std::vector<std::byte> buffer)
      : shared_(std::move(shared)), buffer_(std::move(buffer)) {}

  std::shared_ptr<Shared> shared_;
  std::vector<std::byte> buffer_;
};

class PartPermits {
 public:
  explicit PartPermits(std::size_t count) : shared_(std::make_shared<PartPermit::Shared>()) {
    shared_->free.resize(count == 0 ? 1 : count);
  }

  // A free slot, waiting while every slot is out; none when `stop` is requested first.
  std::optional<PartPermit> acquire(std::stop_token stop) {
    std::unique_lock lock(shared_->mutex);
    if (!shared_->cv.wait(lock, stop, [&] { return !shared_->free.empty(); })) {
      return std::nullopt;
    }
    std::vector<std::byte> buffer = std::move(shared_->free.back());
    shared_->free.pop_back();
    return PartPermit(shared_, std::move(buffer));
  }

  std::size_t available() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->free.size();
  }
  // Whether a permit was ever let go without release().
  bool abandoned() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->abandoned;
  }

 private:
  std::shared_ptr<PartPermit::Shared> shared_;
};

}  // namespace lanternwick::transfer

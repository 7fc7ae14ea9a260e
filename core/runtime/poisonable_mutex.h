#pragma once
// PoisonableMutex: a mutex that remembers when an exception unwound through a locked section.
//
// State guarded by such a mutex may be half-updated after an exception; later callers must not see
// it. lock() therefore answers std::nullopt once the mutex is poisoned, and the caller reports its
// own error text (for example "state sqlite mutex poisoned") instead of crashing or reading
// inconsistent state. Poisoning is permanent for the life of the mutex.
//
// Any thread may lock; the guard must be released on the thread that took it.

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace lanternwick {

class PoisonableMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (owner_ == nullptr) return;
      if (std::uncaught_exceptions() > exceptions_) {
        owner_->poisoned_.store(true, std::memory_order_release);
      }
      owner_->mutex_.unlock();
    }

   private:
    friend class PoisonableMutex;
    explicit Guard(PoisonableMutex* owner)
        : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
    PoisonableMutex* owner_;
    int exceptions_;
  };

  PoisonableMutex() = default;
  PoisonableMutex(const PoisonableMutex&) = delete;
  PoisonableMutex& operator=(const PoisonableMutex&) = delete;

  // Blocks until the mutex is free. Answers nullopt (holding nothing) when it is poisoned.
  std::optional<Guard> lock() {
    mutex_.lock();
    if (poisoned_.load(std::memory_order_acquire)) {
      mutex_.unlock();
      return std::nullopt;
    }
    return Guard(this);
  }

  bool poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace lanternwick

#pragma once
// CancellableMutex: an exclusive lock whose waiters can give up.
//
// Used where a holder may keep the lock across slow I/O (single-flight token refresh): a waiter
// whose stop token is requested leaves at once with nothing held instead of waiting out the
// holder. Not re-entrant: locking it again on the thread that holds it deadlocks until stopped.
//
// Thread-safe. The guard releases on destruction and may be moved, not copied.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace lanternwick {

class CancellableMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (owner_ != nullptr) owner_->unlock();
    }

   private:
    friend class CancellableMutex;
    explicit Guard(CancellableMutex* owner) : owner_(owner) {}
    CancellableMutex* owner_;
  };

  CancellableMutex() = default;
  CancellableMutex(const CancellableMutex&) = delete;
  CancellableMutex& operator=(const CancellableMutex&) = delete;

  // Waits for the lock; answers nullopt at once when `stop` is requested first.
  std::optional<Guard> lock(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    ++waiters_;
    const bool free = cv_.wait(lock, stop, [this] { return !locked_; });
    --waiters_;
    if (!free) return std::nullopt;
    locked_ = true;
    return Guard(this);
  }

  // Threads waiting in lock() now; lets a test know a waiter has reached the lock.
  std::size_t waiters() const {
    std::lock_guard lock(mutex_);
    return waiters_;
  }

  // Takes the lock only when it is free now.
  std::optional<Guard> try_lock() {
    std::lock_guard lock(mutex_);
    if (locked_) return std::nullopt;
    locked_ = true;
    return Guard(this);
  }

 private:
  void unlock() {
    {
      std::lock_guard lock(mutex_);
      locked_ = false;
    }
    cv_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable_any cv_;
  bool locked_ = false;      // guarded by mutex_
  std::size_t waiters_ = 0;  // guarded by mutex_
};

}  // namespace lanternwick

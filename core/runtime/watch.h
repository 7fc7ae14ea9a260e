#pragma once
// Watch<T>: a current value with a version, that waiters can follow.
//
// One or more writers set() the value; readers subscribe() and wait_changed() until the value
// differs from what they last saw. Setting an equal value is not a change: it neither bumps the
// version nor wakes anyone, so waiters never spin on repeated same-value updates. close() wakes
// every waiter for good.
//
// Watch is a cheap handle over shared state: copies share the same value. All members are
// thread-safe. T must be copyable and equality-comparable.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "core/runtime/wait_status.h"

namespace lanternwick {

template <class T>
class Watch {
  struct Shared {
    std::mutex mutex;
    std::condition_variable_any cv;
    T value;                    // guarded by mutex
    std::uint64_t version = 0;  // guarded by mutex
    bool closed = false;        // guarded by mutex
    explicit Shared(T v) : value(std::move(v)) {}
  };

 public:
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  // A reader's position: the version it last saw.
  class Receiver {
   public:
    // The current value; marks it seen.
    T get() {
      std::lock_guard lock(shared_->mutex);
      seen_ = shared_->version;
      return shared_->value;
    }
    // True when the value changed since this receiver last looked.
    bool has_changed() const {
      std::lock_guard lock(shared_->mutex);
      return shared_->version != seen_;
    }
    // Waits until the value differs from the one last seen (answers kChanged and marks it seen),
    // the watch closes, `stop` is requested, or `deadline` passes. A change that happened before
    // the call counts: no update is ever missed.
    WaitStatus wait_changed(std::stop_token stop, Deadline deadline = std::nullopt) {
      std::unique_lock lock(shared_->mutex);
      auto ready = [&] { return shared_->version != seen_ || shared_->closed; };
      bool woke;
      if (deadline) {
        woke = shared_->cv.wait_until(lock, stop, *deadline, ready);
      } else {
        woke = shared_->cv.wait(lock, stop, ready);
      }
      if (shared_->version != seen_) {
        seen_ = shared_->version;
        return WaitStatus::kChanged;
      }
      if (shared_->closed) return WaitStatus::kClosed;
      if (!woke && stop.stop_requested()) return WaitStatus::kStopped;
      return stop.stop_requested() ? WaitStatus::kStopped : WaitStatus::kTimedOut;
    }
    // Waits until `pred(value)` holds (checked at once, then on every change). Answers kChanged
    // when it holds, or why the wait ended otherwise.
    template <class Pred>
    WaitStatus wait_for(std::stop_token stop, Pred pred, Deadline deadline = std::nullopt) {
      std::unique_lock lock(shared_->mutex);
      auto ready = [&] { return pred(shared_->value) || shared_->closed; };
      if (deadline) {
        shared_->cv.wait_until(lock, stop, *deadline, ready);
      } else {
        shared_->cv.wait(lock, stop, ready);
      }
      seen_ = shared_->version;
      if (pred(shared_->value)) return WaitStatus::kChanged;
      if (shared_->closed) return WaitStatus::kClosed;
      return stop.stop_requested() ? WaitStatus::kStopped : WaitStatus::kTimedOut;
    }

   private:
    friend class Watch;
    Receiver(std::shared_ptr<Shared> shared, std::uint64_t seen)
        : shared_(std::move(shared)), seen_(seen) {}
    std::shared_ptr<Shared> shared_;
    std::uint64_t seen_;
  };

  explicit Watch(T initial) : shared_(std::make_shared<Shared>(std::move(initial))) {}

  // Stores `v` when it differs from the current value; answers whether it changed anything.
  bool set(T v) {
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->closed || shared_->value == v) return false;
      shared_->value = std::move(v);
      ++shared_->version;
    }
    shared_->cv.notify_all();
    return true;
  }

  T get() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->value;
  }

  std::uint64_t version() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->version;
  }

  // A receiver that has seen the current value.
  Receiver subscribe() const {
    std::lock_guard lock(shared_->mutex);
    return Receiver(shared_, shared_->version);
  }

  // Ends the watch: every waiter wakes with kClosed (after any change it had not yet seen).
  void close() {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->closed = true;
    }
    shared_->cv.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->closed;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace lanternwick

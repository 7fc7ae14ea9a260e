#pragma once
// Broadcast<T>: a bounded ring of records that every receiver reads in order.
//
// The sender never blocks and never waits for receivers: when the ring is full the oldest record
// is overwritten. A receiver that fell behind by more than the capacity learns how many records it
// missed (a lag result) and then continues with the oldest record still held.
//
// Broadcast is a handle over shared state; copies send into the same ring. Receivers start with
// the records sent after they subscribed. All members are thread-safe; one Receiver object is used
// by one thread at a time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "core/runtime/wait_status.h"

namespace lanternwick {

template <class T>
class Broadcast {
  struct Shared {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::vector<std::optional<T>> ring;  // guarded by mutex
    std::uint64_t next = 0;              // sequence number of the next record; guarded by mutex
    bool closed = false;                 // guarded by mutex
    explicit Shared(std::size_t capacity) : ring(capacity) {}
  };

 public:
  // What one receive produced.
  struct Received {
    WaitStatus status = WaitStatus::kChanged;  // kChanged when a record or a lag came
    std::optional<T> value;                    // the record, when one came
    std::uint64_t lagged = 0;                  // records missed, when the receiver fell behind
  };

  class Receiver {
   public:
    // Waits for the next record. Answers, in this order of precedence: a lag (value empty,
    // `lagged` > 0) when records were overwritten before this receiver read them; the next record;
    // kClosed once the sender closed and everything was read; kStopped; kTimedOut.
    Received recv(std::stop_token stop,
                  std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
      std::unique_lock lock(shared_->mutex);
      auto ready = [&] { return cursor_ < shared_->next || shared_->closed; };
      if (deadline) {
        shared_->cv.wait_until(lock, stop, *deadline, ready);
      } else {
        shared_->cv.wait(lock, stop, ready);
      }
      return take(lock, stop);
    }

    // Like recv() but never waits: kTimedOut when nothing is there.
    Received try_recv() {
      std::unique_lock lock(shared_->mutex);
      return take(lock, {});
    }

   private:
    friend class Broadcast;
    Receiver(std::shared_ptr<Shared> shared, std::uint64_t cursor)
        : shared_(std::move(shared)), cursor_(cursor) {}

    Received take(std::unique_lock<std::mutex>&, const std::stop_token& stop) {
      Shared& s = *shared_;
      const std::uint64_t capacity = s.ring.size();
      const std::uint64_t oldest = s.next > capacity ? s.next - capacity : 0;
      if (cursor_ < oldest) {
        Received r;
        r.lagged = oldest - cursor_;
        cursor_ = oldest;
        return r;
      }
      if (cursor_ < s.next) {
        Received r;
        r.value = *s.ring[cursor_ % capacity];
        ++cursor_;
        return r;
      }
      Received r;
      r.status = s.closed                ? WaitStatus::kClosed
                 : stop.stop_requested() ? WaitStatus::kStopped
                                         : WaitStatus::kTimedOut;
      return r;
    }

    std::shared_ptr<Shared> shared_;
    std::uint64_t cursor_;
  };

  explicit Broadcast(std::size_t capacity)
      : shared_(std::make_shared<Shared>(capacity == 0 ? 1 : capacity)) {}

  // Adds a record, overwriting the oldest when full. Never blocks on receivers.
  void send(T value) {
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->closed) return;
      shared_->ring[shared_->next % shared_->ring.size()] = std::move(value);
      ++shared_->next;
    }
    shared_->cv.notify_all();
  }

  Receiver subscribe() const {
    std::lock_guard lock(shared_->mutex);
    return Receiver(shared_, shared_->next);
  }

  // No more records: receivers drain what is held, then get kClosed.
  void close() {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->closed = true;
    }
    shared_->cv.notify_all();
  }

  std::size_t capacity() const { return shared_->ring.size(); }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace lanternwick

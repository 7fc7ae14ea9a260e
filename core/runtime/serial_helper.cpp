/*
 * Runs posted steps through a mutex-guarded queue on one lazily started thread. One condition
 * variable carries both directions: post() and the destructor wake run(), and run() wakes drain()
 * once the queue is empty and no step is busy. A failure on that thread is kept for good, so later
 * posts are ignored and each later drain() rethrows it.
 */
#include "core/runtime/serial_helper.h"

#include <system_error>
#include <utility>

namespace lanternwick {

SerialHelper::~SerialHelper() {
  std::deque<std::function<void()>> dropped;  // released outside the lock
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    dropped.swap(steps_);
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SerialHelper::post(std::function<void()> step) {
  {
    std::lock_guard lock(mutex_);
    if (failure_) return;
    if (!inline_) {
      if (!thread_.joinable()) {
        try {
          thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
          inline_ = true;
        }
      }
      if (!inline_) {
        steps_.push_back(std::move(step));
        changed_.notify_all();
        return;
      }
    }
  }
  // Inline steps run with mutex_ released, so a step may itself call post().
  step();
}

void SerialHelper::drain() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return steps_.empty() && !busy_; });
  if (failure_) std::rethrow_exception(failure_);
}

void SerialHelper::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return closing_ || !steps_.empty(); });
    if (steps_.empty()) return;  // closing, nothing left to run
    std::function<void()> step = std::move(steps_.front());
    steps_.pop_front();
    busy_ = true;
    lock.unlock();
    std::exception_ptr failed;
    try {
      step();
    } catch (...) {
      failed = std::current_exception();
    }
    step = nullptr;  // what it holds goes before a waiter is told it ran
    if (failed) {
      std::deque<std::function<void()>> dropped;  // released outside the lock
      lock.lock();
      // busy_ is still true here, so drain() cannot return before the failure is stored and the
      // queue cleared.
      failure_ = std::move(failed);
      dropped.swap(steps_);
      lock.unlock();
    }
    lock.lock();
    busy_ = false;
    if (steps_.empty()) changed_.notify_all();
  }
}

}  // namespace lanternwick

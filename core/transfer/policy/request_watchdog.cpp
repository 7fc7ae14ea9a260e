/*
 * Runs a periodic check on a second thread beside a request, with two separate stop signals: the
 * thread's own token ends the watchdog, while source_ ends the request. A parent stop or a tick's
 * error feeds source_; finish() uses only the thread's token, so it never cancels the request.
 */
#include "core/transfer/policy/request_watchdog.h"

#include <utility>

namespace lanternwick::transfer {

RequestWatchdog::RequestWatchdog(std::stop_token parent, std::chrono::nanoseconds interval,
                                 Tick tick)
    : parent_link_(std::move(parent), std::function<void()>([this] { source_.request_stop(); })),
      thread_([this, interval, tick = std::move(tick)](std::stop_token done) {
        std::mutex sleep_mutex;
        std::condition_variable_any sleeping;
        const std::stop_token request = source_.get_token();
        for (;;) {
          {
            std::unique_lock lock(sleep_mutex);
            // Ends early when the watchdog finishes; the request's own stop is left to the
            // request, which then ends and finishes the watchdog.
            if (sleeping.wait_for(lock, done, interval, [] { return false; })) return;
            // The wait answers its predicate, false for a time-out and a stop alike, so this check
            // tells them apart.
            if (done.stop_requested()) return;
          }
          // Once the request is stopped, ticks are skipped and the thread just waits for finish().
          if (request.stop_requested()) continue;
          if (auto error = tick()) {
            {
              std::lock_guard lock(mutex_);
              error_ = std::move(error);
            }
            // The error is stored first, so it is already in place when the request wakes.
            source_.request_stop();
            return;
          }
        }
      }) {}

void RequestWatchdog::finish() {
  // A second call, such as the destructor's after an explicit finish(), finds nothing to join.
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

std::optional<CoreError> RequestWatchdog::take_error() {
  std::lock_guard lock(mutex_);
  return std::exchange(error_, std::nullopt);
}

}  // namespace lanternwick::transfer

#pragma once
// RequestWatchdog: a timer raced against one long request of a job (a control-plane request, an
// object-storage PUT) that runs on the job's own thread.
//
// The request runs with token(); the watchdog's thread calls `tick` every `interval` of real time
// while the request runs. The first tick that answers an error requests token(), which abandons the
// request at once, and that error becomes the outcome (take_error). A stop of `parent` (the job's
// token: a cancellation or the manager's shutdown) requests token() too. The same request keeps
// running across ticks: a tick never restarts it.
//
// Create it on the job's thread just before the request and let it go (or call finish()) right
// after: finish() stops the ticks and joins the thread, so no tick runs once the request's outcome
// is being read. `tick` runs on the watchdog's thread and must be thread-safe with the request.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "core/error/error.h"

namespace lanternwick::transfer {

class RequestWatchdog {
 public:
  // Answers an error to end the request, nothing to let it go on.
  using Tick = std::function<std::optional<CoreError>()>;

  RequestWatchdog(std::stop_token parent, std::chrono::nanoseconds interval, Tick tick);
  ~RequestWatchdog() { finish(); }
  RequestWatchdog(const RequestWatchdog&) = delete;
  RequestWatchdog& operator=(const RequestWatchdog&) = delete;

  // The request's token.
  std::stop_token token() const { return source_.get_token(); }

  // Stops the ticks and joins the thread; idempotent.
  void finish();
  // After finish(): the error of the tick that ended the request, if one did.
  std::optional<CoreError> take_error();

 private:
  std::stop_source source_;
  std::stop_callback<std::function<void()>> parent_link_;
  std::mutex mutex_;
  std::optional<CoreError> error_;  // guarded by mutex_
  std::jthread thread_;             // last: started once everything above exists
};

// Runs `request(token)` under a watchdog: answers the tick's error when a tick ended it, else the
// request's own outcome.
template <class T, class Request>
Result<T> run_watched(std::stop_token parent, std::chrono::nanoseconds interval,
                      RequestWatchdog::Tick tick, Request&& request) {
  RequestWatchdog watchdog(std::move(parent), interval, std::move(tick));
  Result<T> outcome = request(watchdog.token());
  watchdog.finish();
  if (auto error = watchdog.take_error()) return fail(std::move(*error));
  return outcome;
}

}  // namespace lanternwick::transfer

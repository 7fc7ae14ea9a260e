#pragma once
// NotificationService: desktop notifications through the session's notification daemon
// (libnotify), as the application's host::Notifier.
//
// A notification has a title and a body, plain texts, and nothing else (no icon, sound or
// actions). show() hands it to the daemon and answers the daemon's or the bus's error text when it
// cannot: no session bus, no daemon, a refusal. It never crashes for want of a desktop.
//
// The daemon's capabilities are read once, on the first notification, and kept. Each
// notification first asks the bus whether a daemon runs or can be started; without one it is not
// asked for its capabilities (the library would warn on each), and the first time the service
// logs the one warning kNoNotificationDaemonWarning with the reason as `error`.
//
// post() queues the notification for the service's own thread and returns at once, so that the
// caller never waits on the bus (a hung daemon takes up to 25 s a call); the queue holds at most
// kNotificationQueueLimit notifications, later ones are dropped while it is full, and failures
// are dropped. The thread starts on the first post and is stopped and joined when the service
// goes (a call in flight is waited for).
//
// One service per process (the notification library keeps process-wide state). show() and post()
// may be called from any thread; show() waits for the daemon's answer on the session bus.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "app/host/app_handle.h"

namespace lanternwick::shell {

inline constexpr std::size_t kNotificationQueueLimit = 16;
inline constexpr std::string_view kNoNotificationDaemonText =
    "nothing owns org.freedesktop.Notifications on the session bus, and the bus cannot start it";
inline constexpr std::string_view kNoNotificationDaemonWarning =
    "desktop notifications unavailable: no notification daemon";

class NotificationService final : public host::Notifier {
 public:
  // `app_name` is how the daemon names the sender.
  explicit NotificationService(std::string app_name);
  ~NotificationService() override;
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;

  host::FacilityResult<void> show(std::string_view title, std::string_view body) override;
  void post(std::string_view title, std::string_view body) override;

 private:
  // Initialises the library once; a failed attempt is tried again on the next show().
  bool ensure_initialised();
  // Whether a daemon is there to ask; the first time there is none, logs that.
  bool daemon_present();
  // Whether the daemon reads bodies as markup; asked once.
  bool daemon_reads_markup();
  void run_queue(std::stop_token stop);

  std::string app_name_;
  std::mutex mutex_;
  bool initialised_ = false;          // guarded by mutex_
  std::optional<bool> reads_markup_;  // guarded by mutex_
  bool warned_no_daemon_ = false;     // guarded by mutex_

  std::mutex queue_mutex_;
  std::condition_variable_any queue_changed_;
  std::deque<std::pair<std::string, std::string>> queue_;  // guarded by queue_mutex_
  std::jthread worker_;  // guarded by queue_mutex_; last: joined before the rest goes
};

}  // namespace lanternwick::shell

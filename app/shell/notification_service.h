#pragma once
// NotificationService: desktop notifications through the session's notification daemon
// (libnotify), as the application's host::Notifier.
//
// A notification has a title and a body, plain texts, and nothing else (no icon, sound or
// actions). show() hands it to the daemon and answers the daemon's or the bus's error text when it
// cannot: no session bus, no daemon, a refusal. It never crashes for want of a desktop.
//
// One service per process (the notification library keeps process-wide state). show() may be
// called from any thread; it waits for the daemon's answer on the session bus.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/host/app_handle.h"

namespace lanternwick::shell {

class NotificationService final : public host::Notifier {
 public:
  // `app_name` is how the daemon names the sender.
  explicit NotificationService(std::string app_name);
  ~NotificationService() override;
  NotificationService(const NotificationService&) = delete;
  NotificationService& operator=(const NotificationService&) = delete;

  host::FacilityResult<void> show(std::string_view title, std::string_view body) override;

 private:
  // Initialises the library once; a failed attempt is tried again on the next show().
  bool ensure_initialised();

  std::string app_name_;
  std::mutex mutex_;
  bool initialised_ = false;  // guarded by mutex_
};

}  // namespace lanternwick::shell

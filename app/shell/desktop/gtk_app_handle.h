#pragma once
// GtkAppHandle: the AppHandle of the running desktop application (gtk_app_handle_gtk.cpp).
//
//   - emit() reaches the page through the main loop, and only for events the page listens to
//     (EventRegistry); with no window yet, or another page shown, the event is dropped;
//   - window("main") works the main window on the main loop: from the main thread at once, from
//     any other thread queued (the step then reports success; is_visible waits up to 2 s for the
//     main loop and otherwise fails);
//   - exit() flushes the log and ends the process with the code; no other code runs;
//   - the native dialogs, the file manager and start at sign-in are the desktop's own
//     (app/platform); a facility nobody has installed answers "{facility} is not available" (its
//     dialogs answer cancelled). The facilities' own modules install theirs with the set_ members
//     before setup runs.
// Every member may be called from any thread, except attach_window and the set_ members, which
// run on the main thread before the main loop starts. The forwarders already emit from their
// threads when the window is attached, so the window is published atomically.

#include <atomic>
#include <memory>
#include <string>

#include "app/host/app_handle.h"
#include "app/shell/desktop/unavailable_facilities.h"
#include "app/shell/window/bridge_router.h"

namespace lanternwick::shell {

class MainWindow;

class GtkAppHandle final : public host::AppHandle {
 public:
  explicit GtkAppHandle(EventRegistry& events);
  ~GtkAppHandle() override;

  void attach_window(MainWindow* window);

  void set_notifier(std::unique_ptr<host::Notifier> notifier);
  void set_autostart(std::unique_ptr<host::Autostart> autostart);
  void set_dialogs(std::unique_ptr<host::Dialogs> dialogs);
  void set_deep_links(std::unique_ptr<host::DeepLinks> deep_links);
  void set_updater(std::unique_ptr<host::Updater> updater);

  void emit(std::string_view event, std::string_view payload) override;
  host::Window* window(std::string_view label) override;
  void exit(int code) override;
  host::Notifier& notifier() override;
  host::Autostart& autostart() override;
  host::Dialogs& dialogs() override;
  host::FileManager& file_manager() override;
  host::DeepLinks& deep_links() override;
  host::Updater& updater() override;

 private:
  class MainWindowProxy;

  EventRegistry& events_;
  // Set once (attach_window), read by any thread; the window lives as long as the process.
  std::atomic<MainWindow*> main_window_{nullptr};
  std::unique_ptr<MainWindowProxy> proxy_owner_;  // written only by attach_window
  std::atomic<MainWindowProxy*> proxy_{nullptr};
  std::unique_ptr<host::Notifier> notifier_;
  std::unique_ptr<host::Autostart> autostart_;
  std::unique_ptr<host::Dialogs> dialogs_;
  std::unique_ptr<host::FileManager> file_manager_;
  std::unique_ptr<host::DeepLinks> deep_links_;
  std::unique_ptr<host::Updater> updater_;
};

}  // namespace lanternwick::shell

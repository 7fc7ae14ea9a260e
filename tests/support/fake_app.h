#pragma once
// FakeApp: an AppHandle that records what commands and tasks ask of the application.
//
// Every call is recorded under one lock, so tasks on other threads may use it while a test reads
// it. Tests set the answers of the facilities (a failure text, dialog results, deep links, an
// update) through the public members before the call that uses them, under lock() when a task may
// be running.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/host/app_handle.h"

namespace lanternwick::testing {

class FakeApp final : public host::AppHandle {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };
  struct Notification {
    std::string title;
    std::string body;
  };

  FakeApp();
  ~FakeApp() override;

  void emit(std::string_view event, std::string_view payload) override;
  host::Window* window(std::string_view label) override;
  void exit(int code) override;
  host::Notifier& notifier() override;
  host::Autostart& autostart() override;
  host::Dialogs& dialogs() override;
  host::FileManager& file_manager() override;
  host::DeepLinks& deep_links() override;
  host::Updater& updater() override;

  std::unique_lock<std::mutex> lock() const { return std::unique_lock(mutex_); }

  // Snapshots.
  std::vector<Event> events() const;
  std::vector<std::string> window_calls() const;  // "show", "unminimize", "set_focus", "is_visible"
  std::vector<int> exit_codes() const;
  std::vector<Notification> notifications() const;
  // Raises "deep-link://new-url" with `payload` to the listeners subscribed through deep_links(),
  // on the calling thread.
  void raise_new_url(std::string_view payload);

  // Behaviour, guarded by lock().
  bool has_main_window = true;
  bool visible = true;
  std::optional<std::string> window_failure;  // every window step fails with it
  std::optional<std::string> notification_failure;
  // When set, notifier() and dialogs() answer these (the toolkit tests' real ones) instead.
  host::Notifier* real_notifier = nullptr;
  host::Dialogs* real_dialogs = nullptr;
  bool autostart_enabled = false;
  std::optional<std::string> autostart_failure;
  std::optional<std::vector<std::string>> picked_files;    // none: cancelled
  std::optional<std::vector<std::string>> picked_folders;  // none: cancelled
  std::optional<std::string> picked_folder;                // none: cancelled
  std::vector<std::optional<std::string>> folder_dialog_starts;
  std::optional<std::string> file_manager_failure;  // every file-manager call fails with it
  std::vector<std::string> revealed_items;          // the paths of reveal_item, in order
  std::vector<std::string> opened_folders;          // the folders of open_folder, in order
  std::vector<std::string> launch_links;
  std::optional<std::string> deep_link_failure;
  std::optional<host::AvailableUpdate> update;
  std::optional<std::string> update_failure;
  std::vector<std::vector<std::string>> update_checks;  // the endpoints of every check
  int installs = 0;

 private:
  class Parts;
  friend class Parts;

  mutable std::mutex mutex_;
  std::vector<Event> events_;                                          // guarded by mutex_
  std::vector<std::string> window_calls_;                              // guarded by mutex_
  std::vector<int> exit_codes_;                                        // guarded by mutex_
  std::vector<Notification> notifications_;                            // guarded by mutex_
  std::vector<std::function<void(std::string_view)>> link_listeners_;  // guarded by mutex_
  std::unique_ptr<Parts> parts_;
};

}  // namespace lanternwick::testing

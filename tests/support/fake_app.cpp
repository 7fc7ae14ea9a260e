/*
 * Stands in for the application around the commands, recording what they ask of it and answering
 * with what a test configured. One Parts object implements all the host facilities and keeps its
 * data in the owning FakeApp, which hands it out under each interface. The notifier and the
 * dialogs can be swapped for other implementations. Shared members are used under the FakeApp's
 * lock, while callbacks and listeners run after it is released.
 */
#include "tests/support/fake_app.h"

#include <memory>

namespace lanternwick::testing {

// The facilities, each answering from the FakeApp's members under its lock.
class FakeApp::Parts final : public host::Window,
                             public host::Notifier,
                             public host::Autostart,
                             public host::Dialogs,
                             public host::FileManager,
                             public host::DeepLinks,
                             public host::Updater {
 public:
  explicit Parts(FakeApp& app) : app_(app) {}

  // The call is recorded before the failure is looked up, so a window call that was made to fail
  // still appears in window_calls().
  host::FacilityResult<void> step(const char* name) {
    auto lock = app_.lock();
    app_.window_calls_.emplace_back(name);
    if (app_.window_failure) return std::unexpected(*app_.window_failure);
    return {};
  }
  host::FacilityResult<void> show() override { return step("show"); }
  host::FacilityResult<void> unminimize() override { return step("unminimize"); }
  host::FacilityResult<void> set_focus() override { return step("set_focus"); }
  host::FacilityResult<bool> is_visible() override {
    // step() has released its lock by the time it returns, so the lock taken next is not nested in
    // it.
    if (auto failed = step("is_visible"); !failed) return std::unexpected(failed.error());
    auto lock = app_.lock();
    return app_.visible;
  }

  host::FacilityResult<void> show(std::string_view title, std::string_view body) override {
    auto lock = app_.lock();
    // A failing notification is not recorded, unlike a failing window call.
    if (app_.notification_failure) return std::unexpected(*app_.notification_failure);
    app_.notifications_.push_back({std::string(title), std::string(body)});
    return {};
  }

  host::FacilityResult<bool> is_enabled() override {
    auto lock = app_.lock();
    if (app_.autostart_failure) return std::unexpected(*app_.autostart_failure);
    return app_.autostart_enabled;
  }
  // Shared by enable() and disable(). A configured failure returns before the assignment and
  // leaves the flag as it was.
  host::FacilityResult<void> set(bool on) {
    auto lock = app_.lock();
    if (app_.autostart_failure) return std::unexpected(*app_.autostart_failure);
    app_.autostart_enabled = on;
    return {};
  }
  host::FacilityResult<void> enable() override { return set(true); }
  host::FacilityResult<void> disable() override { return set(false); }

  // The dialogs answer at once, outside the lock, with the configured choice.
  void pick_files(host::PickedPaths done) override {
    // The choice is copied inside the inner block so that the lock is gone when done runs; a
    // callback that uses the FakeApp again would otherwise meet a lock its own thread holds.
    std::optional<std::vector<std::string>> picked;
    {
      auto lock = app_.lock();
      picked = app_.picked_files;
    }
    done(std::move(picked));
  }
  void pick_folders(host::PickedPaths done) override {
    std::optional<std::vector<std::string>> picked;
    {
      auto lock = app_.lock();
      picked = app_.picked_folders;
    }
    done(std::move(picked));
  }
  void pick_folder(std::optional<std::string> start, host::PickedFolder done) override {
    std::optional<std::string> picked;
    {
      auto lock = app_.lock();
      // The requested start folder is kept whatever the dialog then answers, even if no folder is
      // picked.
      app_.folder_dialog_starts.push_back(std::move(start));
      picked = app_.picked_folder;
    }
    done(std::move(picked));
  }

  host::FacilityResult<void> reveal_item(const std::filesystem::path& path) override {
    auto lock = app_.lock();
    // The path is stored ahead of the failure check, so a test can see what was asked for even
    // when the call fails.
    app_.revealed_items.push_back(path.string());
    if (app_.file_manager_failure) return std::unexpected(*app_.file_manager_failure);
    return {};
  }
  host::FacilityResult<void> open_folder(const std::filesystem::path& folder) override {
    auto lock = app_.lock();
    app_.opened_folders.push_back(folder.string());
    if (app_.file_manager_failure) return std::unexpected(*app_.file_manager_failure);
    return {};
  }

  host::FacilityResult<std::vector<std::string>> current() override {
    auto lock = app_.lock();
    if (app_.deep_link_failure) return std::unexpected(*app_.deep_link_failure);
    return app_.launch_links;
  }
  void on_open_url(std::function<void(std::string_view)> listener) override {
    auto lock = app_.lock();
    // The listener is only stored here; raise_new_url() calls it later. Links present at launch
    // come from current() instead.
    app_.link_listeners_.push_back(std::move(listener));
  }

  host::FacilityResult<std::optional<host::AvailableUpdate>> check(
      const std::vector<std::string>& endpoints, std::stop_token) override {
    auto lock = app_.lock();
    // Endpoints are recorded for failing checks as well.
    app_.update_checks.push_back(endpoints);
    if (app_.update_failure) return std::unexpected(*app_.update_failure);
    return app_.update;
  }
  host::FacilityResult<void> download_and_install(const host::AvailableUpdate&,
                                                  std::stop_token) override {
    auto lock = app_.lock();
    // The same failure setting serves the check and the installation, and installs counts only the
    // calls that succeed.
    if (app_.update_failure) return std::unexpected(*app_.update_failure);
    ++app_.installs;
    return {};
  }

 private:
  FakeApp& app_;
};

// Parts is given this object while it is still being constructed, so its constructor may only bind
// the reference and must not touch the members.
FakeApp::FakeApp() : parts_(std::make_unique<Parts>(*this)) {}
FakeApp::~FakeApp() = default;

void FakeApp::emit(std::string_view event, std::string_view payload) {
  auto guard = lock();
  // The views are copied into strings because the caller's text need not outlive the call.
  events_.push_back({std::string(event), std::string(payload)});
}

host::Window* FakeApp::window(std::string_view label) {
  auto guard = lock();
  // Any label but the main window's gives null, as does a test that has switched the main window
  // off. The returned pointer stays owned by the FakeApp.
  if (!has_main_window || label != host::kMainWindowLabel) return nullptr;
  return parts_.get();
}

void FakeApp::exit(int code) {
  auto guard = lock();
  // The code is only recorded and the process goes on, so a test can check it afterwards.
  exit_codes_.push_back(code);
}

host::Notifier& FakeApp::notifier() {
  auto guard = lock();
  // The lock covers only the choice. The caller uses the reference after it is released, so a
  // replacement must stay alive that long.
  if (real_notifier) return *real_notifier;
  return *parts_;
}
host::Autostart& FakeApp::autostart() { return *parts_; }
host::Dialogs& FakeApp::dialogs() {
  auto guard = lock();
  if (real_dialogs) return *real_dialogs;
  return *parts_;
}
host::FileManager& FakeApp::file_manager() { return *parts_; }
host::DeepLinks& FakeApp::deep_links() { return *parts_; }
host::Updater& FakeApp::updater() { return *parts_; }

std::vector<FakeApp::Event> FakeApp::events() const {
  auto guard = lock();
  // Returns a copy made under the lock, so the caller can go through it while other threads keep
  // emitting.
  return events_;
}

std::vector<std::string> FakeApp::window_calls() const {
  auto guard = lock();
  return window_calls_;
}

std::vector<int> FakeApp::exit_codes() const {
  auto guard = lock();
  return exit_codes_;
}

std::vector<FakeApp::Notification> FakeApp::notifications() const {
  auto guard = lock();
  return notifications_;
}

void FakeApp::raise_new_url(std::string_view payload) {
  std::vector<std::function<void(std::string_view)>> listeners;
  {
    auto guard = lock();
    // Calling from a copy lets a listener register another one without disturbing this loop; the
    // new one first hears the next payload.
    listeners = link_listeners_;
  }
  for (const auto& listener : listeners) listener(payload);
}

}  // namespace lanternwick::testing

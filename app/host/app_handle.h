#pragma once
// AppHandle: what commands and background tasks may ask of the running application.
//
// The shell implements it over the real window, tray and desktop services; tests use FakeApp
// (tests/support/fake_app.h), which records every call. Commands receive the handle of the
// invoking window with each call; tasks keep a shared_ptr to it.
//
// Contract for implementations:
//   - emit() sends one event to the whole application (every window), never to one window; a
//     failure to emit is dropped, never reported;
//   - window("main") is the one main window; each of its steps may fail on its own, and a caller
//     that brings the window forward runs show, unminimize and set_focus in that order, going on
//     after a failed step;
//   - exit() ends the process with the code (the shell flushes the log first); it does not return
//     in the real application;
//   - the facilities answer their own error texts (a plain sentence, no kind prefix), which the
//     commands hand on unchanged.
// Every member may be called from any thread; the shell hops to its main loop where it must.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/host/managed_state.h"

namespace lanternwick::host {

// A facility's failure: its own text, handed on unchanged.
template <class T>
using FacilityResult = std::expected<T, std::string>;

inline constexpr std::string_view kMainWindowLabel = "main";

class Window {
 public:
  virtual ~Window() = default;
  virtual FacilityResult<void> show() = 0;
  virtual FacilityResult<void> unminimize() = 0;
  virtual FacilityResult<void> set_focus() = 0;
  virtual FacilityResult<bool> is_visible() = 0;
};

// Desktop notifications. show() waits for the desktop's answer (for a caller that reports it);
// post() is for callers that must not wait (the progress forwarder): it may hand the work to a
// thread of the notifier's own and drops any failure. By default it shows at once.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual FacilityResult<void> show(std::string_view title, std::string_view body) = 0;
  virtual void post(std::string_view title, std::string_view body) { (void)show(title, body); }
};

// Start at sign-in.
class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual FacilityResult<bool> is_enabled() = 0;
  virtual FacilityResult<void> enable() = 0;
  virtual FacilityResult<void> disable() = 0;
};

// What a dialog answers: the chosen entries, or none when it was cancelled or could not be shown.
using PickedPaths = std::function<void(std::optional<std::vector<std::string>>)>;
using PickedFolder = std::function<void(std::optional<std::string>)>;

// Native open dialogs. Each call shows its dialog and returns at once, with no nested main loop;
// `done` runs exactly once, on the main thread, when the user closes the dialog.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void pick_files(PickedPaths done) = 0;
  virtual void pick_folders(PickedPaths done) = 0;
  // One folder, opened at `start` when given.
  virtual void pick_folder(std::optional<std::string> start, PickedFolder done) = 0;
};

// The desktop's file manager. Neither call waits for the file manager to finish.
class FileManager {
 public:
  virtual ~FileManager() = default;
  // Shows the folder holding `path` with that entry selected.
  virtual FacilityResult<void> reveal_item(const std::filesystem::path& path) = 0;
  // Shows `folder` itself.
  virtual FacilityResult<void> open_folder(const std::filesystem::path& folder) = 0;
};

// Links of the application's URL scheme.
class DeepLinks {
 public:
  virtual ~DeepLinks() = default;
  // The current links: the one the launch was started with, or the last one a second launch
  // handed over.
  virtual FacilityResult<std::vector<std::string>> current() = 0;
  // Subscribes to the "deep-link://new-url" event: `listener` is called, on any thread, with the
  // event's payload, a JSON array of URL texts, for every later link recorded.
  virtual void on_open_url(std::function<void(std::string_view payload)> listener) = 0;
};

// What an update check found.
struct AvailableUpdate {
  std::string version;
  std::optional<std::string> notes;
  // The manifest's publication date as RFC 3339 text, when it has one.
  std::optional<std::string> pub_date;
  // This platform's package as the manifest names it: where to fetch it and its signature (the
  // Base64 of the minisign signature file). Filled by check(), read by download_and_install().
  std::string package_url;
  std::string package_signature;
};

// The self-update facility: it fetches a manifest, checks the package signature against the
// build's public key and runs the installer. `stop` abandons the exchange in flight.
class Updater {
 public:
  virtual ~Updater() = default;
  // Asks `endpoints` in order; the first usable manifest decides. None: no newer version.
  virtual FacilityResult<std::optional<AvailableUpdate>> check(
      const std::vector<std::string>& endpoints, std::stop_token stop) = 0;
  // Downloads the package of `update`, verifies it and installs it. A successful install may
  // take the process over and never return.
  virtual FacilityResult<void> download_and_install(const AvailableUpdate& update,
                                                    std::stop_token stop) = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // `payload` is compact JSON text.
  virtual void emit(std::string_view event, std::string_view payload) = 0;
  // The window with that label, or null when there is none.
  virtual Window* window(std::string_view label) = 0;
  virtual void exit(int code) = 0;

  virtual Notifier& notifier() = 0;
  virtual Autostart& autostart() = 0;
  virtual Dialogs& dialogs() = 0;
  virtual FileManager& file_manager() = 0;
  virtual DeepLinks& deep_links() = 0;
  virtual Updater& updater() = 0;

  ManagedState& managed() noexcept { return managed_; }
  const ManagedState& managed() const noexcept { return managed_; }

 private:
  ManagedState managed_;
};

// Brings the main window forward: show, unminimize, set_focus, in that order, each step's failure
// dropped and the next step still run. Nothing happens when there is no main window.
inline void bring_main_window_forward(AppHandle& app) {
  if (Window* main = app.window(kMainWindowLabel)) {
    (void)main->show();
    (void)main->unminimize();
    (void)main->set_focus();
  }
}

}  // namespace lanternwick::host

#pragma once
// This folder (app/shell/tray) is the notification area and the desktop notifications: the
// controller of the icon's menu and tooltip, the icon file, and their toolkit halves
// (indicator_tray_gtk.cpp, notification_service_gtk.cpp). It stands on app/host, app/state,
// app/platform, app/logging and the shell's toolkit helpers (gtk/).
//
// The notification-area icon: its menu, its tooltip and what its clicks do.
//
// TrayController holds everything of the icon that is not toolkit code: the menu it asks for, the
// per-transfer counts behind the tooltip, and the handlers of menu choices and icon clicks. The
// icon itself lives behind TrayBackend (the real one: indicator_tray.h); keeping the controller
// keeps the icon on screen.
//
// init_tray builds the icon once and registers the controller as the application's managed
// state; update_tray_tooltip finds it there. Without a registered controller (no icon) the
// tooltip update does nothing.
//
// Tooltip counting: a transfer sends many Running records before its one final record, so the
// counts follow each transfer's last class rather than adding a weight per record. Queued and
// Running make a transfer active, Failed makes it failed, Paused, Completed and Cancelled make it
// neither, and Finalizing keeps whatever class it had. Only active and failed transfers are
// remembered, so the table stays as small as the work in flight.
//
// Threads: menu and icon handlers run on the main thread (the backend delivers them there);
// update_tray_tooltip runs on the progress forwarder's thread. The class table and the backend
// handle each sit behind a lock of their own, taken one at a time and never nested.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/host/app_handle.h"
#include "core/transfer/queue/transfer_progress.h"

namespace lanternwick::shell {

inline constexpr std::string_view kTrayId = "main-tray";
inline constexpr std::string_view kTrayTitle = "Quarrytide Lanternwick";
inline constexpr std::string_view kTrayOpenId = "tray_open";
inline constexpr std::string_view kTrayPauseAllId = "tray_pause_all";
inline constexpr std::string_view kTrayResumeAllId = "tray_resume_all";
inline constexpr std::string_view kTrayQuitId = "tray_quit";
inline constexpr std::string_view kMissingIconText = "missing default icon";

// One row of the menu; an empty id is a separator.
struct TrayMenuItem {
  std::string id;
  std::string label;

  friend bool operator==(const TrayMenuItem&, const TrayMenuItem&) = default;
};

// Open, pause all, resume all, a separator, quit; every item enabled, no accelerators.
std::vector<TrayMenuItem> tray_menu();

// An RGBA image, four bytes a pixel, rows top to bottom. The bytes must outlive the call that
// takes it.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
};

enum class TrayIconEventKind { kClick, kDoubleClick, kEnter, kMove, kLeave };
enum class TrayMouseButton { kLeft, kRight, kMiddle };
enum class TrayButtonState { kUp, kDown };

struct TrayIconEvent {
  TrayIconEventKind kind = TrayIconEventKind::kClick;
  TrayMouseButton button = TrayMouseButton::kLeft;
  TrayButtonState state = TrayButtonState::kUp;
  int x = 0;
  int y = 0;
};

// What the backend calls back with, on the main thread.
struct TrayHandlers {
  std::function<void(std::string_view menu_id)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
};

// Everything the backend needs to put the icon up.
struct TraySpec {
  std::string id;
  std::vector<TrayMenuItem> menu;
  std::string tooltip;
  RgbaImage icon;
  // Whether a left click opens the menu (never: the platform opens it on a right click).
  bool menu_on_left_click = false;
};

// The toolkit side of the icon. build() is called once, on the main thread; set_tooltip() may be
// called from any thread (the backend hops to its main loop) and is best effort.
class TrayBackend {
 public:
  virtual ~TrayBackend() = default;
  virtual host::FacilityResult<void> build(const TraySpec& spec, TrayHandlers handlers) = 0;
  virtual host::FacilityResult<void> set_tooltip(std::string_view text) = 0;
};

// The tooltip for the counts: failed first, then active, else the bare title.
std::string tray_tooltip_text(std::int32_t active, std::int32_t failed);

class TrayController {
 public:
  // `app` must outlive the controller (the application owns both).
  TrayController(host::AppHandle& app, std::unique_ptr<TrayBackend> backend);

  // Menu choices: open, pause all, resume all, quit; an unknown id does nothing. Main thread.
  void on_menu_event(std::string_view menu_id);
  // Only a left-button release acts: visible main window, focus; hidden, bring it forward.
  void on_icon_event(const TrayIconEvent& event);
  // Moves the record's transfer to its class and refreshes the tooltip. Any thread.
  void on_progress(const transfer::TransferProgress& record);

  std::int32_t active() const;
  std::int32_t failed() const;
  // The tooltip the counts give now.
  std::string tooltip() const;

 private:
  enum class Class { kActive, kFailed };

  host::AppHandle& app_;

  mutable std::mutex classes_mutex_;
  std::unordered_map<std::string, Class> classes_;  // guarded by classes_mutex_
  std::int32_t active_ = 0;                         // guarded by classes_mutex_
  std::int32_t failed_ = 0;                         // guarded by classes_mutex_

  std::mutex tray_mutex_;
  std::unique_ptr<TrayBackend> tray_;  // guarded by tray_mutex_
  std::string shown_tooltip_;          // guarded by tray_mutex_
};

// Builds the icon with `backend` and registers the controller with `app`. Fails with "missing
// default icon" when there is no icon image, else with the backend's error; nothing is
// registered then. Main thread, once.
host::FacilityResult<void> init_tray(host::AppHandle& app, std::unique_ptr<TrayBackend> backend,
                                     std::optional<RgbaImage> icon);

// The progress forwarder's hook: nothing when no icon was built.
void update_tray_tooltip(host::AppHandle& app, const transfer::TransferProgress& record);

}  // namespace lanternwick::shell

#pragma once
// The real notification-area icon: an application indicator with a GTK menu.
//
// The indicator takes its image as a file, so build() first writes the icon as a PNG into
// `icon_folder` (see tray_icon_file.h). The indicator has no left click (a click opens the menu);
// its secondary activation (a middle click) is what it offers instead, and it is delivered as a
// left-button release, so that it brings the window forward as a left click would elsewhere.
// The tooltip is the indicator's title, which some panels show and others ignore.
//
// When no StatusNotifierWatcher owns its name on the session bus (or the bus cannot be asked),
// build() logs the one warning kNoTrayWatcherWarning, with the reason (kNoTrayHostText) as
// `error`, and builds the icon all the same: the indicator then falls back to an XEmbed tray
// icon, which trays that speak only XEmbed show.
//
// Construct, build and destroy on the GTK main thread (after gtk_init); set_tooltip may be called
// from any thread and hops to the main loop (run_on_main). Handlers run on the main thread.

#include <filesystem>
#include <memory>
#include <string_view>

#include "app/shell/tray/tray_controller.h"

namespace lanternwick::shell {

inline constexpr std::string_view kNoTrayHostText =
    "no notification area: nothing owns org.kde.StatusNotifierWatcher on the session bus";
inline constexpr std::string_view kNoTrayWatcherWarning =
    "tray icon left to the XEmbed fallback: no notification-area watcher";

std::unique_ptr<TrayBackend> make_indicator_tray_backend(std::filesystem::path icon_folder);

}  // namespace lanternwick::shell

#pragma once
// The build-time configuration of the desktop application: identity, the one window, the web
// view's security settings, where the front end comes from, the icon, and what the deep-link and
// updater facilities are set up with. Everything here is a constant fixed when the program is
// built; nothing is read from disk or changed while it runs. Any thread may read it.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "app/host/app_handle.h"
#include "app/state/backend_settings.h"
#include "app/updater/updater_config.h"

namespace lanternwick::shell {

inline constexpr std::string_view kProductName = "Quarrytide Lanternwick";
inline constexpr std::string_view kApplicationId = "app.quarrytide.lanternwick";

// The one window.
struct WindowConfig {
  std::string_view label;
  std::string_view page;  // below the front end's origin
  std::string_view title;
  int width;
  int height;
  int min_width;
  int min_height;
  bool centered;  // false: the window manager places it
  bool file_drop_events;
};
inline constexpr WindowConfig kMainWindow{
    .label = host::kMainWindowLabel,
    .page = "index.html",
    .title = kProductName,
    .width = 1280,
    .height = 860,
    .min_width = 960,
    .min_height = 640,
    .centered = false,
    .file_drop_events = true,
};

// The content-security policy of every page the application serves.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost https: http://localhost:* "
    "http://127.0.0.1:* http://[::1]:* ws://localhost:* ws://127.0.0.1:* ws://[::1]:*; img-src "
    "'self' asset: http://asset.localhost data: blob: https: http://localhost:* "
    "http://127.0.0.1:* http://[::1]:*; media-src 'self' asset: http://asset.localhost blob: "
    "https: http://localhost:* http://127.0.0.1:* http://[::1]:*; style-src 'self' "
    "'unsafe-inline'; font-src 'self' data:; object-src 'none'; base-uri 'none'; "
    "frame-ancestors 'none'; form-action 'self'";

// Where the embedded front end is served: our own URI scheme and host, registered as secure and
// CORS-enabled. Only a page of this origin reaches the commands.
inline constexpr std::string_view kAssetScheme = "lanternwick";
inline constexpr std::string_view kAssetHost = "localhost";
inline constexpr std::string_view kAssetOrigin = "lanternwick://localhost";
inline constexpr std::string_view kStartUrl = "lanternwick://localhost/index.html";

// The front end's development server, used by debug builds only (see shell_options.h).
inline constexpr std::string_view kDevServerUrl = "http://localhost:5173/";

// Runs in every page before the page's own scripts.
inline constexpr std::string_view kFreezePrototypeScript = "Object.freeze(Object.prototype)";

// The URL scheme of deep links.
inline constexpr std::string_view kDeepLinkScheme = "quarrytide";

// The updater's settings (built-in manifest, public key, install mode) are the updater's own.
using updater::kBuiltInUpdateUrl;
using updater::kUpdaterPublicKey;
using updater::kUpdaterWindowsInstallMode;

// The framework commands the page may call (window "main", our own origin); every other
// "plugin:" command is refused.
inline constexpr std::array<std::string_view, 2> kAllowedPluginCommands = {"plugin:event|listen",
                                                                           "plugin:event|unlisten"};

// The default window icon: 32 x 32 RGBA pixels, row by row, four bytes a pixel.
inline constexpr int kIconSize = 32;
std::span<const std::uint8_t> default_icon_rgba() noexcept;

}  // namespace lanternwick::shell

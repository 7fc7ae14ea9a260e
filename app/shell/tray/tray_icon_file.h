#pragma once
// The tray icon as a file: the indicator takes an icon by file name, not as pixels, so the
// built-in RGBA image is written as a PNG into a private runtime folder at start-up.
//
// The folder is $XDG_RUNTIME_DIR/quarrytide-lanternwick when that variable holds an absolute
// path (the desktop's per-user, private runtime folder), else "runtime" in the data folder. It is
// created with mode 0700; a folder there that is a symbolic link or belongs to someone else is
// refused. The file is written under a temporary name (never following a link) and renamed into
// place, so a running indicator never reads half an image.
//
// Any thread; call it during start-up.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/host/app_handle.h"
#include "app/platform/environment.h"
#include "app/shell/tray/tray_controller.h"

namespace lanternwick::shell {

inline constexpr std::string_view kTrayIconFileStem = "main-tray";

// A PNG file of the image: 8-bit RGBA, no interlace, one zlib stream. Empty when the image's size
// does not match its bytes.
std::vector<std::uint8_t> encode_png(const RgbaImage& image);

std::filesystem::path tray_runtime_dir(const app::EnvReader& env = app::process_environment());

// Writes "<folder>/main-tray.png" (the folder made when missing) and answers its path, or the
// failure's text.
host::FacilityResult<std::filesystem::path> write_tray_icon_png(const std::filesystem::path& folder,
                                                                const RgbaImage& image);

}  // namespace lanternwick::shell

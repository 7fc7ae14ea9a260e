#pragma once
// Start at sign-in on a freedesktop desktop: an entry "app.quarrytide.lanternwick.desktop" in the
// user's autostart folder ($XDG_CONFIG_HOME/autostart when XDG_CONFIG_HOME is absolute, else
// $HOME/.config/autostart), whose Exec= line is the program's own path with no other argument.
//
// Enabled means the entry exists and does not say Hidden=true (the desktop's way of switching an
// entry off). enable() writes the entry atomically (a temporary file, synced, then renamed over);
// disable() deletes it, and deleting a missing entry succeeds. Failures answer a plain sentence
// naming the file and the system's reason.
//
// Calls may come from any thread; two calls at once race only as two programs would.

#include <filesystem>
#include <optional>

#include "app/host/app_handle.h"
#include "app/platform/environment.h"

namespace lanternwick::app {

inline constexpr std::string_view kAutostartEntryName = "app.quarrytide.lanternwick.desktop";

class AutostartEntry final : public host::Autostart {
 public:
  // `program`: the path the entry starts (the running executable's path in the application).
  AutostartEntry(std::filesystem::path program, const EnvReader& env = process_environment());

  host::FacilityResult<bool> is_enabled() override;
  host::FacilityResult<void> enable() override;
  host::FacilityResult<void> disable() override;

  // The entry's path; none when the desktop gives no configuration folder.
  const std::optional<std::filesystem::path>& entry_path() const noexcept { return entry_; }

  // The running program's own path (/proc/self/exe), or none when it cannot be read.
  static std::optional<std::filesystem::path> own_program();

 private:
  std::filesystem::path program_;
  std::optional<std::filesystem::path> entry_;
};

}  // namespace lanternwick::app

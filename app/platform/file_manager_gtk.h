#pragma once
// The desktop's file manager over the session bus: org.freedesktop.FileManager1 ShowItems (an
// entry selected in its folder) and ShowFolders, each with one file URI. Where no file manager
// answers on the bus, the folder's URI goes to the desktop's default handler for it.
//
// The path never reaches a shell or an argument list, and the entry itself is never opened or
// run: only its folder is shown. Failures answer the bus's or the launcher's own message.
//
// Calls block their caller for at most the bus timeout; any thread.

#include <chrono>
#include <functional>
#include <string>

#include "app/host/app_handle.h"

namespace lanternwick::app {

class DesktopFileManager final : public host::FileManager {
 public:
  // Opens a URI with the desktop's default handler (tests record it instead).
  using Launcher = std::function<host::FacilityResult<void>(const std::string& uri)>;

  // The default launcher: g_app_info_launch_default_for_uri.
  static host::FacilityResult<void> launch_default(const std::string& uri);

  explicit DesktopFileManager(std::chrono::milliseconds bus_timeout = std::chrono::seconds(5),
                              Launcher launcher = &DesktopFileManager::launch_default)
      : bus_timeout_(bus_timeout), launcher_(std::move(launcher)) {}

  host::FacilityResult<void> reveal_item(const std::filesystem::path& path) override;
  host::FacilityResult<void> open_folder(const std::filesystem::path& folder) override;

 private:
  std::chrono::milliseconds bus_timeout_;
  Launcher launcher_;
};

}  // namespace lanternwick::app

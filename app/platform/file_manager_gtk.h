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

#include "app/host/app_handle.h"

namespace lanternwick::app {

class DesktopFileManager final : public host::FileManager {
 public:
  explicit DesktopFileManager(std::chrono::milliseconds bus_timeout = std::chrono::seconds(5))
      : bus_timeout_(bus_timeout) {}

  host::FacilityResult<void> reveal_item(const std::filesystem::path& path) override;
  host::FacilityResult<void> open_folder(const std::filesystem::path& folder) override;

 private:
  std::chrono::milliseconds bus_timeout_;
};

}  // namespace lanternwick::app

#pragma once
// InstallerRunner: what installs a verified update package.
//
// The updater calls install() only with bytes whose signature has just been verified, and hands
// over exactly those bytes (held in memory, never read again from a file someone else could
// change). On Linux the package is the new application executable itself.
//
// A successful install may take the process over and never return (the real runner execs the
// new program); a runner that returns success has installed the update. Called on the thread of
// the install command, one install at a time.

#include <span>
#include <string>

#include "app/host/app_handle.h"

namespace lanternwick::updater {

class InstallerRunner {
 public:
  virtual ~InstallerRunner() = default;
  // The failure as one sentence.
  virtual host::FacilityResult<void> install(std::span<const std::byte> package) = 0;
};

}  // namespace lanternwick::updater

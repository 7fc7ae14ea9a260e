#pragma once
// SelfReplaceRunner: the real InstallerRunner on Linux. It replaces the running executable
// (/proc/self/exe) with the package and starts it in place of this process.
//
// install():
//   1. replace_executable() on the path of the running program;
//   2. flushes the log (bounded wait), so nothing written so far is lost;
//   3. execs the new program with no arguments (a launch link or option of this run is not
//      handed on twice). Descriptors opened close-on-exec (the single-instance socket among
//      them) close, so the new image takes the single-instance place over as a stale one.
// It returns only on failure. If the exec itself fails, the new program is already in place and
// the next start runs it.
//
// replace_executable(target, bytes): writes the bytes to a new file beside `target` (same
// folder, so the rename is atomic), gives it the permission bits of `target`, syncs it, renames
// it over `target` and syncs the folder. Either the old program or the whole new one is in place
// at every moment; on failure the temporary file is removed and `target` is left unchanged. Such
// files that a crash left there, more than an hour old, are removed first (stale_files.h).

#include <filesystem>
#include <span>
#include <string>

#include "app/updater/installer_runner.h"

namespace lanternwick::updater {

host::FacilityResult<void> replace_executable(const std::filesystem::path& target,
                                              std::span<const std::byte> bytes);

class SelfReplaceRunner final : public InstallerRunner {
 public:
  host::FacilityResult<void> install(std::span<const std::byte> package) override;
};

}  // namespace lanternwick::updater

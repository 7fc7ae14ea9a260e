#pragma once
// UpdaterFacility: the application's self-updater (host::Updater) over core's HTTP client.
//
// check(endpoints): asks each endpoint in order with a GET and takes the first that answers
// 2xx with a usable manifest (update_manifest.h) of at most 1 MiB. An endpoint that is not an
// https URL (or http on this computer), cannot be reached, answers another status, sends too much
// or sends an unusable manifest is passed over (logged at warn) and the next one is asked; when
// none is left the check fails with "no update endpoint returned a valid manifest". The manifest's
// version is an update when it ranks above the running version by semver precedence.
//
// download_and_install(update), in this order:
//   1. the package URL must be https (or http on this computer), like every transfer URL;
//   2. GET it into a StagedPackage (0600 file in a 0700 folder under the data folder); a status
//      outside 2xx fails with "Download request failed with status: {code} {reason}";
//   3. read the staged bytes back into memory and verify their minisign signature against the
//      updater's public key; the verified trusted comment must then name this program and the
//      update's version (release_comment.h), and that version must rank above the running one;
//   4. remove the staged file, then hand exactly the verified bytes to the InstallerRunner.
// Nothing is run or replaced before step 3 has passed, and every failure removes the staged
// file. Packages are limited to kMaxPackageBytes.
//
// The public key is fixed when the facility is built: the application builds it with the
// built-in kUpdaterPublicKey (make_app_updater), and nothing read at run time replaces it.
//
// Thread-safety: check and install may be called from any thread, also at the same time (each
// call has its own requests and its own staged file). No lock is taken and no state kept
// between calls.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/host/app_handle.h"
#include "app/updater/installer_runner.h"
#include "app/updater/minisign.h"
#include "app/updater/semver.h"
#include "app/updater/updater_config.h"
#include "core/http/http_client.h"

namespace lanternwick::updater {

// The largest package the updater downloads.
inline constexpr std::uint64_t kMaxPackageBytes = 512ull * 1024 * 1024;

inline constexpr std::string_view kNoValidManifestText =
    "no update endpoint returned a valid manifest";

struct UpdaterSetup {
  api::HttpClient http;
  std::filesystem::path data_dir;  // the staging folder goes below it
  std::shared_ptr<InstallerRunner> runner;
  // The Base64 minisign public-key file. The application keeps the built-in one; tests give
  // their own.
  std::string_view public_key = kUpdaterPublicKey;
  std::string current_version;
};

class UpdaterFacility final : public host::Updater {
 public:
  // Fails when the public key or the running version does not read.
  static host::FacilityResult<std::unique_ptr<UpdaterFacility>> create(UpdaterSetup setup);

  host::FacilityResult<std::optional<host::AvailableUpdate>> check(
      const std::vector<std::string>& endpoints, std::stop_token stop) override;
  host::FacilityResult<void> download_and_install(const host::AvailableUpdate& update,
                                                  std::stop_token stop) override;

 private:
  UpdaterFacility(UpdaterSetup setup, MinisignPublicKey key, SemVer current)
      : setup_(std::move(setup)), key_(key), current_(std::move(current)) {}

  UpdaterSetup setup_;
  MinisignPublicKey key_;
  SemVer current_;
};

// The application's updater: the built-in key, the running version, the real runner and a
// fresh HTTP client.
host::FacilityResult<std::unique_ptr<UpdaterFacility>> make_app_updater(
    const std::filesystem::path& data_dir);

}  // namespace lanternwick::updater

/*
 * Decides at start-up whether this process goes on or ends. It claims the instance in the private
 * folder, then in the data folder if that claim fails, and translates the result into an exit
 * code, a listener, or neither.
 */
#include "app/shell/instance/launch_hand_over.h"

#include <cstdio>
#include <system_error>

#include "app/logging/logging.h"
#include "app/platform/data_dirs.h"
#include "core/log/log.h"

namespace lanternwick::shell {
namespace {

std::string current_folder() {
  std::error_code error;
  std::filesystem::path cwd = std::filesystem::current_path(error);
  // An unreadable working folder, such as a deleted one, becomes an empty text and does not stop
  // the hand-over.
  return error ? std::string() : cwd.string();
}

}  // namespace

LaunchHandOver hand_over_or_become_primary(std::span<const std::string> args,
                                           const app::EnvReader& env,
                                           const SingleInstanceOptions& options) {
  const std::filesystem::path folder = single_instance_folder(env);
  HandOver launch{std::vector<std::string>(args.begin(), args.end()), current_folder()};
  Result<SingleInstanceClaim> claim = claim_single_instance(folder, launch, options);
  // Only a failed claim moves on to the data folder; a running instance that did not take the
  // launch is a successful claim with not_taken set.
  if (!claim) {
    // Anyone may pre-create the shared temporary folder's name; the data folder is ours alone.
    log::warn(app::kAppLogTarget, "single instance folder unavailable; using the data folder",
              {{"error", claim.error().message()}});
    claim = claim_single_instance(app::app_data_dir(env) / kFallbackSingleInstanceFolderName,
                                  launch, options);
  }
  if (!claim) {
    log::warn(app::kAppLogTarget, "single instance unavailable; running without hand-over",
              {{"error", claim.error().message()}});
    return {};
  }
  // Tested before primary, which is null in this case too: the other order would end with 0 for a
  // launch nobody took.
  if (claim->not_taken) {
    std::fprintf(stderr, "Lanternwick is already running: %s\n",
                 claim->not_taken->message().c_str());
    return {1, nullptr};
  }
  if (!claim->primary) return {0, nullptr};
  return {std::nullopt, std::move(claim->primary)};
}

}  // namespace lanternwick::shell

/*
 * Serves both update commands through run_check, which builds the endpoints afresh and asks the
 * updater. Its result has two layers, a failure outside and a possibly empty update inside, so
 * each handler tests the outer one before it looks at the inner one.
 */
#include "app/commands/groups/update_commands.h"

#include "app/commands/answers/update_check_result.h"
#include "app/logging/start_up.h"
#include "app/state/app_state.h"
#include "app/updater/update_endpoints.h"

namespace lanternwick::commands {
namespace {

// The updater's check over the current endpoints: the update, none, or the failure text.
host::FacilityResult<std::optional<host::AvailableUpdate>> run_check(CommandCall& call,
                                                                     app::AppState& state) {
  auto endpoints = updater::check_update(state.api);
  if (!endpoints) return std::unexpected(endpoints.error());
  return call.app().updater().check(*endpoints, call.stop());
}

}  // namespace

void handle_check_for_updates(CommandCall& call) {
  auto state = call.state<app::AppState>();
  if (!state) return call.fail(state.error());
  auto update = run_check(call, **state);
  if (!update) return call.fail(update.error());

  UpdateCheckResult result;
  result.current_version = std::string(app::app_version());
  // With no update, only current_version is set here and the other fields keep the defaults of
  // UpdateCheckResult.
  if (*update) {
    result.available = true;
    result.latest_version = (*update)->version;
    result.notes = (*update)->notes;
    // The updater only reports dates that read as RFC 3339.
    if ((*update)->pub_date) result.pub_date = format_pub_date(*(*update)->pub_date);
  }
  call.succeed(serialize_update_check_result(result));
}

void handle_install_update(CommandCall& call) {
  auto state = call.state<app::AppState>();
  if (!state) return call.fail(state.error());
  // The command takes no version from its caller: it installs what this new check finds, which may
  // differ from what an earlier check reported.
  auto update = run_check(call, **state);
  if (!update) return call.fail(update.error());
  if (!*update) return call.fail("no update available");

  auto installed = call.app().updater().download_and_install(**update, call.stop());
  if (!installed) return call.fail(installed.error());
  call.succeed("null");
}

}  // namespace lanternwick::commands

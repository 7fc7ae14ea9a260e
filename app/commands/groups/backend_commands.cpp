// The health and backend-settings commands. A change of origin first ends everything that belongs
// to the old service (its open transfers, the session, the stored credentials, the launch claim),
// then saves and applies the new origin.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/commands/call/command_arg_input.h"
#include "app/commands/call/command_inputs.h"
#include "app/commands/groups/resume_interrupted.h"
#include "app/commands/groups/backend_commands.h"
#include "app/state/app_state.h"
#include "app/state/backend_settings.h"
#include "app/state/backend_settings_view.h"
#include "core/json/writer.h"

namespace lanternwick::commands {
namespace {

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace

void handle_health(CommandCall& call) {
  auto state = call.state<app::AppState>();
  if (!state) return call.fail(state.error());
  auto reply = (*state)->api.health(call.stop());
  if (!reply) return call.fail(reply.error());
  call.succeed(json::write_compact(json::record_to_json(*reply)));
}

void handle_set_backend_settings(CommandCall& call) {
  auto state = call.state<app::AppState>();
  if (!state) return call.fail(state.error());
  auto input = command_arg_input<BackendSettingsInput>(call.invoke(), "input");
  if (!input) return call.fail(input.error());
  app::AppState& app_state = **state;

  auto normalized = app::normalize_backend_url(input->server_url);
  if (!normalized) return call.fail(normalized.error());

  const std::string in_use = app_state.api.settings().server_url().href();
  if (without_trailing_slashes(in_use) != without_trailing_slashes(*normalized)) {
    auto snapshot = app_state.transfers.queue_status();
    if (!snapshot) return call.fail(snapshot.error());
    // The old origin is still in use: releasing an upload reaches the service that holds it.
    for (const std::string& id : unfinished_transfer_ids(std::move(snapshot->transfers))) {
      if (auto cancelled = app_state.transfers.cancel_transfer(id); !cancelled) {
        return call.fail(cancelled.error());
      }
    }
    // A sign-in must not land between the sign-out and the new origin: the whole change runs
    // under the session-transition lock.
    std::optional<std::string> changed;
    std::optional<std::string> save_failure;  // the saving's own text, answered as it is
    auto ended = app_state.auth.end_session_for_origin_change(
        [&]() -> Result<void> {
          {
            std::unique_lock lock(app_state.current_claim->mutex);
            app_state.current_claim->claim.reset();
          }
          auto saved = app::save_backend_settings(app_state.data_dir, *normalized);
          if (!saved) {
            save_failure = saved.error();
            return fail(CoreError::io(saved.error()));
          }
          if (auto applied = app_state.api.replace_settings(*saved); !applied) return applied;
          changed = std::move(*saved);
          return {};
        },
        call.stop());
    if (save_failure) return call.fail(*save_failure);
    if (!ended) return call.fail(ended.error());
    app_state.api.breaker().reset_circuit_breaker();
    return call.succeed(app::serialize_backend_settings_view(app::backend_settings_view(*changed)));
  }

  // The same origin: only the file and the breaker; the session and transfers stay.
  auto saved = app::save_backend_settings(app_state.data_dir, *normalized);
  if (!saved) return call.fail(saved.error());
  app_state.api.breaker().reset_circuit_breaker();
  call.succeed(app::serialize_backend_settings_view(app::backend_settings_view(*saved)));
}

}  // namespace lanternwick::commands

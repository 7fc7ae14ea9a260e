// The commands that read or change the transfer settings and the network status: the
// dispatcher's inline pair and the settings and bandwidth wrappers. Each calls the manager
// directly; none has a failure of its own beyond its arguments.

#include <string>

#include "app/commands/answers/answers.h"
#include "app/commands/call/arg_readers.h"
#include "app/commands/call/command_arg_input.h"
#include "app/commands/call/command_inputs.h"
#include "app/commands/groups/state_commands.h"
#include "app/state/app_state.h"

namespace lanternwick::commands {

void handle_get_network_status(CommandCall& call) {
  auto state = call.state<app::AppState>();
  if (!state) return call.fail(state.error());
  call.succeed(network_status_json(net::network_state((*state)->network),
                                   (*state)->api.breaker().circuit_state()));
}

void handle_get_transfer_settings(CommandCall& call) {
  auto state = call.state<app::AppState>();
  if (!state) return call.fail(state.error());
  call.succeed(transfer_settings_json((*state)->transfers.settings()));
}

void handle_set_transfer_settings(CommandCall& call) {
  auto state = call.state<app::AppState>();
  if (!state) return call.fail(state.error());
  auto settings = command_arg_input<TransferSettingsInput>(call.invoke(), "settings");
  if (!settings) return call.fail(settings.error());
  // The answer is what the manager applied, not what was asked for.
  call.succeed(transfer_settings_json((*state)->transfers.update_settings(settings->to_settings())));
}

void handle_get_global_bandwidth_limit(CommandCall& call) {
  auto state = call.state<app::AppState>();
  if (!state) return call.fail(state.error());
  const auto limit = (*state)->transfers.bandwidth_limit();
  call.succeed(limit ? std::to_string(*limit) : "null");
}

void handle_set_global_bandwidth_limit(CommandCall& call) {
  auto state = call.state<app::AppState>();
  if (!state) return call.fail(state.error());
  auto limit = read_optional_u64_arg(call.invoke(), "limitBps");
  if (!limit) return call.fail(limit.error());
  (*state)->transfers.set_bandwidth_limit(*limit);
  call.succeed("null");
}

}  // namespace lanternwick::commands

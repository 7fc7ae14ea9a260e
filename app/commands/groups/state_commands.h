#pragma once
// The engine-state commands (state_commands.cpp): the network status and the transfer settings
// (get_network_status and get_transfer_settings answer inline on the dispatching thread), and the
// global bandwidth limit.

#include "app/commands/call/command_call.h"

namespace lanternwick::commands {

void handle_get_network_status(CommandCall& call);
void handle_get_transfer_settings(CommandCall& call);
void handle_set_transfer_settings(CommandCall& call);
void handle_get_global_bandwidth_limit(CommandCall& call);
void handle_set_global_bandwidth_limit(CommandCall& call);

}  // namespace lanternwick::commands

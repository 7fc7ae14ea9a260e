#pragma once
// The handlers of the command table (command_table.cpp). Each reads its row's arguments in order
// and answers its call exactly once.

#include "app/commands/command_call.h"

namespace lanternwick::commands {

// Rows whose work lands with a later piece, and the commands of unavailable features.
void handle_not_built(CommandCall& call);
void handle_feature_unavailable(CommandCall& call);

// Inline: the dispatcher's own commands.
void handle_get_network_status(CommandCall& call);
void handle_get_transfer_settings(CommandCall& call);

// Sync wrappers that do their work themselves.
void handle_set_transfer_settings(CommandCall& call);
void handle_get_global_bandwidth_limit(CommandCall& call);
void handle_set_global_bandwidth_limit(CommandCall& call);
void handle_set_close_behavior(CommandCall& call);
void handle_get_close_behavior(CommandCall& call);

}  // namespace lanternwick::commands

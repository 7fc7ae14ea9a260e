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

// Account sign-in, two-factor and sign-out (account_commands.cpp).
void handle_login(CommandCall& call);
void handle_verify_2fa(CommandCall& call);
void handle_logout(CommandCall& call);

// Room, file and manifest listing (room_listing_commands.cpp).
void handle_list_rooms(CommandCall& call);
void handle_list_files(CommandCall& call);
void handle_list_manifest(CommandCall& call);

}  // namespace lanternwick::commands

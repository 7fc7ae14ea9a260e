#pragma once
// The listing commands (room_listing_commands.cpp): the rooms of the session, the files of one
// folder of a room, and a room's manifest.

#include "app/commands/call/command_call.h"

namespace lanternwick::commands {

void handle_list_rooms(CommandCall& call);
void handle_list_files(CommandCall& call);
void handle_list_manifest(CommandCall& call);

}  // namespace lanternwick::commands

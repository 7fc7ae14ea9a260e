#pragma once
// The close-behaviour commands (close_behavior_commands.cpp): whether closing the window hides it
// to the tray, set and read on the application handle.

#include "app/commands/call/command_call.h"

namespace lanternwick::commands {

void handle_set_close_behavior(CommandCall& call);
void handle_get_close_behavior(CommandCall& call);

}  // namespace lanternwick::commands

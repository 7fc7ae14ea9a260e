#pragma once
// The service commands (backend_commands.cpp): the health check of the server in use, and the
// change of server origin, which ends the session of the old one.

#include "app/commands/call/command_call.h"

namespace lanternwick::commands {

void handle_health(CommandCall& call);
void handle_set_backend_settings(CommandCall& call);

}  // namespace lanternwick::commands

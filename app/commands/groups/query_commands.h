#pragma once
// The read-only queries the front end asks at start and on its settings screen: the server origin
// in use, the deep links the application was opened with, and the last launch claim. None of
// them changes anything; all are sync commands on the main thread.

#include "app/commands/call/command_call.h"

namespace lanternwick::commands {

void handle_get_backend_settings(CommandCall& call);
void handle_current_deep_zezi_intents(CommandCall& call);
void handle_current_lanternwick_claim(CommandCall& call);

}  // namespace lanternwick::commands

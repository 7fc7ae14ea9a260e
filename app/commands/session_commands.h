#pragma once
// The session commands: share-link resolve and sign-in, room sessions, launch claims, the session
// restore, and the health and backend-settings commands. Each reads its row's arguments, lets the
// authentication service (or the service client) do the work and shapes the answer, which never
// carries an access token, a launch token or the stored session.

#include "app/commands/command_call.h"

namespace lanternwick::commands {

// session_commands.cpp
void handle_resolve_zezi(CommandCall& call);
void handle_login_zezi(CommandCall& call);
void handle_create_room_session(CommandCall& call);
void handle_claim_lanternwick_launch(CommandCall& call);
void handle_restore_session(CommandCall& call);

// backend_commands.cpp
void handle_health(CommandCall& call);
void handle_set_backend_settings(CommandCall& call);

}  // namespace lanternwick::commands

#pragma once
// The session commands (session_commands.cpp): share-link resolve and sign-in, room sessions,
// launch claims and the session restore. Each reads its row's arguments, lets the
// authentication service (or the service client) do the work and shapes the answer, which never
// carries an access token, a launch token or the stored session.

#include "app/commands/call/command_call.h"

namespace lanternwick::commands {

void handle_resolve_zezi(CommandCall& call);
void handle_login_zezi(CommandCall& call);
void handle_create_room_session(CommandCall& call);
void handle_claim_lanternwick_launch(CommandCall& call);
void handle_restore_session(CommandCall& call);

}  // namespace lanternwick::commands

#pragma once
// The account commands (account_commands.cpp): sign-in with email and password, the two-factor
// step, and sign-out. Each lets the authentication service do the work; the answers never carry
// a token or the stored session.

#include "app/commands/call/command_call.h"

namespace lanternwick::commands {

void handle_login(CommandCall& call);
void handle_verify_2fa(CommandCall& call);
void handle_logout(CommandCall& call);

}  // namespace lanternwick::commands

#pragma once
// The update commands: check_for_updates and install_update. Both read `app` then `state`, build
// the endpoint list from the origin in use (check_update) and run the application's updater;
// failures are answered with the updater's own text. Nothing is remembered between calls.

#include "app/commands/call/command_call.h"

namespace lanternwick::commands {

// Answers UpdateCheckResult (update_check_result.h).
void handle_check_for_updates(CommandCall& call);
// Checks again ("no update available" when there is none), then downloads, verifies and
// installs; null once the updater returns success. The real updater takes the process over and
// the call then gets no answer.
void handle_install_update(CommandCall& call);

}  // namespace lanternwick::commands

// The close-behaviour pair. Closing the main window always ends the application, so the setting
// is read and dropped, and the answer is always false.

#include "app/commands/call/arg_readers.h"
#include "app/commands/groups/close_behavior_commands.h"

namespace lanternwick::commands {

void handle_set_close_behavior(CommandCall& call) {
  if (auto hide = read_bool_arg(call.invoke(), "hideToTray"); !hide) return call.fail(hide.error());
  call.succeed("null");
}

void handle_get_close_behavior(CommandCall& call) { call.succeed("false"); }

}  // namespace lanternwick::commands

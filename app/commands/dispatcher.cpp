#include "app/commands/dispatcher.h"

#include <utility>

#include "app/commands/call/command_call.h"
#include "app/commands/groups/command_table.h"
#include "app/logging/panic.h"

namespace lanternwick::commands {
namespace {

// The thread boundary of every command: an exception is reported by the panic hook and goes no
// further. The call's Responder then answers when its last copy goes.
void run_command(const CommandRow& row, CommandCall& call) {
  app::run_guarded([&] { row.handler(call); });
}

}  // namespace

std::string not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

bool Dispatcher::invoke_handler(Invoke invoke) const {
  const CommandRow* row = find_command(invoke.name);
  if (row == nullptr) {
    invoke.responder.release();
    return false;
  }
  if (row->mode == CommandMode::kAsync) {
    std::string task_name = "command " + invoke.name;
    tasks_.spawn(std::move(task_name), [row, invoke = std::move(invoke)](std::stop_token stop) {
      CommandCall call(std::move(invoke), std::move(stop));
      run_command(*row, call);
    });
    return true;
  }
  CommandCall call(std::move(invoke));
  run_command(*row, call);
  return true;
}

}  // namespace lanternwick::commands

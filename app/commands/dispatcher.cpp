#include "app/commands/dispatcher.h"

#include <exception>
#include <utility>

#include "app/commands/command_call.h"
#include "app/commands/command_table.h"
#include "core/log/log.h"

namespace lanternwick::commands {
namespace {

constexpr std::string_view kTarget = "vazuzozoze_zada::commands";

// The thread boundary of every command: an exception is reported here and goes no further. The
// call's Responder then answers when its last copy goes.
void run_guarded(const CommandRow& row, CommandCall& call) {
  try {
    row.handler(call);
  } catch (const std::exception& e) {
    log::error(kTarget, "command failed with an exception",
               {{"command", std::string(row.name)}, {"error", e.what()}});
  } catch (...) {
    log::error(kTarget, "command failed with an exception",
               {{"command", std::string(row.name)}, {"error", "unknown"}});
  }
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
      run_guarded(*row, call);
    });
    return true;
  }
  CommandCall call(std::move(invoke));
  run_guarded(*row, call);
  return true;
}

}  // namespace lanternwick::commands

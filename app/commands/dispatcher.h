#pragma once
// This folder (app/commands) is the front end's command layer. The dispatcher stands at its top and
// is all the shell's bridge calls into; below it are the command table and its groups (groups/),
// and under those the reading of a call and its arguments (call/) and the answer texts (answers/).
// Nothing of the command layer includes the shell.
//
// Dispatcher: the one native entry point of the front end's command calls.
//
// invoke_handler() looks the invoke's name up in the command table (exact, whole name,
// case-sensitive) and answers false for any other name without answering the invoke: the bridge
// then answers "Command {name} not found" (not_found_text). For a name of the table it answers
// true, and the invoke is answered exactly once by its command:
//   - async: the invoke moves into a new task of the command runtime at once; the task reads the
//     arguments, runs the command and answers. Nothing waits for the task; any number run at once,
//     calls of the same command included, with no queueing or merging;
//   - sync and inline: the command runs to completion on the calling thread before the call
//     returns.
// A command that throws is reported at its boundary and its invoke answered with the failure of a
// dropped channel (invoke.h), so the front end's call always ends.
//
// The dispatcher keeps no state between invokes and takes no lock of its own. Call it from the
// thread that dispatches commands (the main thread); the tasks run on `tasks`, which must be the
// command runtime's pool, never the transfer workers', and must outlive the dispatcher's tasks.

#include <string>
#include <string_view>

#include "app/commands/call/invoke.h"
#include "core/runtime/task_pool.h"

namespace lanternwick::commands {

// What the bridge answers for a name the dispatcher did not take.
std::string not_found_text(std::string_view name);

class Dispatcher {
 public:
  explicit Dispatcher(TaskPool& tasks) : tasks_(tasks) {}

  bool invoke_handler(Invoke invoke) const;

 private:
  TaskPool& tasks_;
};

}  // namespace lanternwick::commands

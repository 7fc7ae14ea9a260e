#pragma once
// This folder (app/commands/groups) is every command the front end may invoke: the command table
// and the groups of handlers it names ({group}_commands.h beside {group}_commands.cpp), with the
// helpers only those groups use (the upload selection and its path recovery, the resume of
// interrupted transfers). The handlers read their calls through call/, write their answers through
// answers/ and reach the running application through app/state, app/host, app/platform, app/logging
// and app/updater; of app/ only the dispatcher, one folder up, includes the table.
//
// The command table: the 63 commands the front end may invoke, each with its mode, its
// arguments in reading order and its handler. The table (command_table.cpp) is grouped by the
// header that declares the handlers: a command's handler is handle_{command}, declared in the
// {group}_commands.h named above its group of rows and defined in the .cpp of that name.
//
// Modes: async commands run on a task of the command runtime and read their arguments there;
// sync and inline commands run to completion on the dispatching thread (the main thread) and block
// it while they run. The distinction between sync (a wrapper around a body) and inline (the
// dispatcher's own small commands) matters only for where the code lives.
//
// Every handler reads its declared arguments in the order of its row, and the first failure is its
// answer. A row whose work has not been built yet reads its arguments and answers "{command} is
// not built yet"; the commands of features this version does not offer read theirs and answer
// "{feature} is not available in Lanternwick v1.".
//
// The table is constant; any thread may read it.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "app/commands/call/arg_readers.h"
#include "app/commands/call/command_call.h"
#include "app/commands/call/invoke.h"

namespace lanternwick::commands {

enum class CommandMode { kAsync, kSync, kInline };

enum class ArgKind {
  kState,  // the managed AppState
  kApp,    // the invoking window's application handle
  kText,
  kOptionalText,
  kU32,
  kOptionalU64,
  kBool,
  kRecord,  // an input record, required (check names the type)
  kOptionalRecord,
};

using RecordCheck = ArgResult<void> (*)(const Invoke& invoke, std::string_view key);

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  RecordCheck check = nullptr;  // kRecord, kOptionalRecord
  std::string_view type = {};   // the record type's name, for the table's readers
};

using CommandHandler = void (*)(CommandCall& call);

struct CommandRow {
  std::string_view name;
  CommandMode mode;
  std::span<const ArgSpec> args;
  CommandHandler handler;
  // The feature a command of an unavailable feature names; empty otherwise.
  std::string_view feature = {};
};

inline constexpr std::size_t kCommandCount = 63;

// All rows, in the table's order.
std::span<const CommandRow> command_table();
// Exact, case-sensitive lookup of the whole name; null for any other name.
const CommandRow* find_command(std::string_view name);

// Reads the row's declared arguments in order and drops them. The first failure's text, or
// nothing when every argument was read.
ArgResult<void> read_declared_args(const CommandCall& call, const CommandRow& row);

// "{feature} is not available in Lanternwick v1."
std::string feature_unavailable_text(std::string_view feature);
// "{command} is not built yet"
std::string not_built_text(std::string_view command);

// The handlers of rows whose work is not built and of the unavailable features' commands: each
// reads its row's arguments, then answers the text above.
void handle_not_built(CommandCall& call);
void handle_feature_unavailable(CommandCall& call);

}  // namespace lanternwick::commands

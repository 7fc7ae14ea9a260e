#pragma once
// This folder (app/commands/call) is how a command call is read: the invoke and its answer channel,
// the argument tree, the value rules, the plain argument readers, the input records and their
// reader, and CommandCall, what a handler is handed. It stands on app/host and core only; the
// command groups (groups/), the dispatcher and the shell's bridge build on it.
//
// CommandCall: one invoke while its command runs, with what the command may take from the
// framework: the managed state, the invoking window's application handle and, for a task, its
// stop token. Commands answer through it exactly once (the Responder drops a second answer).
//
// A call lives on one thread: the main thread for sync and inline commands, its own task thread
// for an async one.

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "app/commands/call/arg_readers.h"
#include "app/commands/call/invoke.h"
#include "core/error/error.h"

namespace lanternwick::commands {

class CommandCall {
 public:
  CommandCall(Invoke invoke, std::stop_token stop = {})
      : invoke_(std::move(invoke)), stop_(std::move(stop)) {}

  const Invoke& invoke() const noexcept { return invoke_; }
  const std::string& name() const noexcept { return invoke_.name; }
  // Requested when the runtime shuts down; a command's waits take it.
  const std::stop_token& stop() const noexcept { return stop_; }

  // The argument `state`: the managed T, or the not-managed answer.
  template <class T>
  ArgResult<std::shared_ptr<T>> state() const {
    std::shared_ptr<T> value;
    if (invoke_.window.app) value = invoke_.window.app->managed().template get<T>();
    if (!value) return std::unexpected(state_not_managed_text(invoke_.name));
    return value;
  }
  // The argument `app`: never fails.
  host::AppHandle& app() const noexcept { return *invoke_.window.app; }

  void succeed(std::string json_text) const { invoke_.responder.succeed(std::move(json_text)); }
  void fail(std::string_view message) const { invoke_.responder.fail(message); }
  void fail(const CoreError& error) const { invoke_.responder.fail(error.display()); }
  bool answered() const { return invoke_.responder.answered(); }

 private:
  Invoke invoke_;
  std::stop_token stop_;
};

}  // namespace lanternwick::commands

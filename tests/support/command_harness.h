#pragma once
// CommandHarness: runs commands headless, the way the front end's bridge calls them.
//
// It owns a FakeApp (the invoking window's application handle), a command task pool and the
// dispatcher. call() sends one invoke with JSON arguments and waits for its answer; a name the
// dispatcher does not take is answered "Command {name} not found", as the bridge answers it.
// start() sends without waiting, for calls that must run at the same time.
//
// Destroying the harness stops and joins every command task.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/dispatcher.h"
#include "app/commands/invoke.h"
#include "core/runtime/task_pool.h"
#include "tests/support/fake_app.h"

namespace lanternwick::testing {

struct CommandReply {
  bool ok = false;
  std::string json;             // the answer's JSON text
  std::thread::id answered_on;  // the thread that answered

  nlohmann::json value() const;
  // The failure text (the JSON string decoded); empty for a success.
  std::string error() const;
};

class CommandHarness {
 public:
  CommandHarness();
  ~CommandHarness();
  CommandHarness(const CommandHarness&) = delete;
  CommandHarness& operator=(const CommandHarness&) = delete;

  // `args_json` is the JSON text of the call's arguments; a text that is no JSON fails the test.
  CommandReply call(std::string_view name, std::string_view args_json = "{}");
  CommandReply call_bytes(std::string_view name, std::vector<std::uint8_t> body);
  std::future<CommandReply> start(std::string_view name, std::string_view args_json = "{}");

  FakeApp& app() { return *app_; }
  const std::shared_ptr<FakeApp>& shared_app() const { return app_; }
  TaskPool& tasks() { return tasks_; }

 private:
  std::future<CommandReply> send(std::string name, commands::InvokeArgs args);

  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
  TaskPool tasks_;
  commands::Dispatcher dispatcher_{tasks_};
};

}  // namespace lanternwick::testing

#pragma once
// CommandHarness: runs commands headless, the way the front end's bridge calls them.
//
// It owns a FakeQuarrytide, a temporary data folder, an in-memory secret store, a real AppState
// built by build_app_state over those three (origin: the fake's, through the server-URL variable),
// a FakeApp (the invoking window's application handle) with the state registered in it, or not, a
// command task pool and the dispatcher. call() sends one invoke with JSON arguments and waits for
// its answer; a name the dispatcher does not take is answered "Command {name} not found", as the
// bridge answers it. start() sends without waiting, for calls that must run at the same time.
//
// Destroying the harness stops and joins every command task, then the transfer engine.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/call/invoke.h"
#include "app/commands/dispatcher.h"
#include "app/state/app_state.h"
#include "core/runtime/task_pool.h"
#include "tests/support/fake_app.h"
#include "tests/support/fake_quarrytide.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/temp_dir.h"

namespace lanternwick::testing {

struct CommandReply {
  bool ok = false;
  std::string json;             // the answer's JSON text
  std::thread::id answered_on;  // the thread that answered

  nlohmann::json value() const;
  // The failure text (the JSON string decoded); empty for a success.
  std::string error() const;
};

struct CommandHarnessOptions {
  // Whether the AppState is registered with the application (a command then finds it).
  bool register_state = true;
  // Test seam for the engine's timings.
  transfer::TransferTimings transfer_timings;
  // Test seam for the service client's timings (manifest retry waits and page cap, ...).
  api::ApiClientTimings api_timings;
  // The application's clock (session expiry, engine stamps); the system clock when null.
  std::shared_ptr<Clock> clock;
  // The user's folders; null: home is data_dir()/"home" (no downloads entry), the current folder
  // data_dir(), so that no test writes into the real home folder.
  std::shared_ptr<app::UserFolders> folders;
};

class CommandHarness {
 public:
  explicit CommandHarness(CommandHarnessOptions options = {});
  ~CommandHarness();
  CommandHarness(const CommandHarness&) = delete;
  CommandHarness& operator=(const CommandHarness&) = delete;

  // `args_json` is the JSON text of the call's arguments; a text that is no JSON fails the test.
  CommandReply call(std::string_view name, std::string_view args_json = "{}");
  CommandReply call_bytes(std::string_view name, std::vector<std::uint8_t> body);
  std::future<CommandReply> start(std::string_view name, std::string_view args_json = "{}");

  FakeQuarrytide& service() { return service_; }
  MemorySecretStore& secrets() { return *secrets_; }
  const std::filesystem::path& data_dir() const { return data_dir_.path(); }
  // The application state (built even when it is not registered).
  app::AppState& state() { return *state_; }
  FakeApp& app() { return *app_; }
  const std::shared_ptr<FakeApp>& shared_app() const { return app_; }
  TaskPool& tasks() { return tasks_; }

 private:
  std::future<CommandReply> send(std::string name, commands::InvokeArgs args);

  FakeQuarrytide service_;  // first: outlives every client of it
  TempDir data_dir_;
  std::shared_ptr<MemorySecretStore> secrets_ = std::make_shared<MemorySecretStore>();
  std::shared_ptr<app::AppState> state_;
  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
  TaskPool tasks_;
  commands::Dispatcher dispatcher_{tasks_};
};

}  // namespace lanternwick::testing

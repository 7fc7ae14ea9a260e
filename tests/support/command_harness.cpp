/*
 * Turns a command name and its arguments into a reply that a test can wait for. JSON and byte
 * calls both pass through send(), which ties a promise to the responder and hands the invoke to
 * the dispatcher; the blocking calls then wait on the future for a bounded time. The answer may
 * come from another thread, so the promise and the answer count are shared with the responder.
 */
#include "tests/support/command_harness.h"

#include <gtest/gtest.h>

#include <atomic>

#include "app/commands/call/arg_value.h"
#include "app/platform/environment.h"
#include "app/state/backend_settings.h"

namespace lanternwick::testing {
namespace {

// Long enough for any command against the loopback service; a hung command fails the test
// instead of hanging the suite.
constexpr auto kAnswerBound = std::chrono::seconds(60);

}  // namespace

// With exceptions off, malformed text gives a discarded value instead of throwing, and error()
// then falls back to the raw text.
nlohmann::json CommandReply::value() const {
  return nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
}

std::string CommandReply::error() const {
  if (ok) return {};
  const auto decoded = value();
  return decoded.is_string() ? decoded.get<std::string>() : json;
}

CommandHarness::CommandHarness(CommandHarnessOptions options) {
  app::AppStateSources sources;
  sources.data_dir = data_dir_.path();
  sources.env = app::fixed_environment({{std::string(app::kServerUrlVariable), service_.origin()}});
  sources.secret_store = secrets_;
  sources.transfer_timings = options.transfer_timings;
  sources.api_timings = options.api_timings;
  sources.clock = options.clock;
  sources.folders = options.folders ? options.folders
                                    : app::fixed_user_folders({.home = data_dir_.path() / "home",
                                                               .current = data_dir_.path()});
  auto built = app::build_app_state(std::move(sources));
  if (!built) {
    // A constructor cannot return the error, so it is recorded as a test failure and state_ stays
    // null; the destructor checks for that.
    ADD_FAILURE() << "build_app_state: " << built.error();
    return;
  }
  state_ = std::make_shared<app::AppState>(std::move(*built));
  if (options.register_state) app_->managed().manage(state_);
}

CommandHarness::~CommandHarness() {
  // Commands may still be using the transfer engine, so their tasks end before it is shut down.
  tasks_.shutdown();
  if (state_) state_->transfers.shutdown();
}

std::future<CommandReply> CommandHarness::send(std::string name, commands::InvokeArgs args) {
  // The responder is copied into the invoke, and a std::promise cannot be copied, hence the shared
  // pointer.
  auto promise = std::make_shared<std::promise<CommandReply>>();
  auto answers = std::make_shared<std::atomic<int>>(0);
  auto future = promise->get_future();
  commands::Responder responder([promise, answers, name](commands::Answer answer) {
    // fetch_add returns the count before the addition: 0 for the first answer, 1 for the second. A
    // second set_value would throw, so it is reported here instead.
    if (answers->fetch_add(1) > 0) {
      ADD_FAILURE() << "command " << name << " answered twice";
      return;
    }
    promise->set_value(CommandReply{answer.ok, std::move(answer.json), std::this_thread::get_id()});
  });
  commands::Invoke invoke{name, std::move(args), responder, {"main", app_}};
  if (!dispatcher_.invoke_handler(std::move(invoke))) {
    // Not taken: the invoke came back unanswered and the bridge answers it.
    std::promise<CommandReply> bridge;
    // The value is set before the future is taken, so the caller gets one that is ready at once.
    bridge.set_value(CommandReply{false, nlohmann::json(commands::not_found_text(name)).dump(),
                                  std::this_thread::get_id()});
    return bridge.get_future();
  }
  return future;
}

std::future<CommandReply> CommandHarness::start(std::string_view name, std::string_view args_json) {
  auto args = commands::parse_arg_value(args_json);
  // Bad JSON is recorded as a failure, but an empty object is still sent so that the caller gets a
  // valid future.
  EXPECT_TRUE(args.has_value()) << "arguments are no JSON: " << args_json;
  return send(std::string(name),
              commands::InvokeArgs(args ? std::move(*args) : commands::ArgValue::object()));
}

CommandReply CommandHarness::call(std::string_view name, std::string_view args_json) {
  auto future = start(name, args_json);
  if (future.wait_for(kAnswerBound) != std::future_status::ready) {
    ADD_FAILURE() << "command " << name << " was not answered";
    // The empty reply has ok set to false, so a timeout cannot pass for a success.
    return {};
  }
  return future.get();
}

CommandReply CommandHarness::call_bytes(std::string_view name, std::vector<std::uint8_t> body) {
  auto future = send(std::string(name), commands::InvokeArgs::bytes(std::move(body)));
  if (future.wait_for(kAnswerBound) != std::future_status::ready) {
    ADD_FAILURE() << "command " << name << " was not answered";
    return {};
  }
  return future.get();
}

}  // namespace lanternwick::testing

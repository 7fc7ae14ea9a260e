// The bridge's router and the navigation rules of the main view, without a toolkit.

#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/commands/dispatcher.h"
#include "app/shell/window/bridge_router.h"
#include "app/shell/window/navigation_policy.h"
#include "tests/support/fake_app.h"

namespace lanternwick::shell {
namespace {

// Checks what becomes of a call that a page makes by name, and of an address the main view is
// asked to open. Names are first sorted by route_bridge_call alone, then sent through a real
// CommandBridge, where listening is counted in the registry, other plugin names are refused and
// the rest go to the dispatcher. The fixture's call() turns the bridge's callback into an answer
// the test can wait for. The navigation tests need no fixture and put addresses straight to
// decide_navigation and is_app_page.
TEST(BridgeRouter, RoutesEachKindOfName) {
  struct Case {
    std::string_view name;
    BridgeRoute route;
  };
  // Case matters: "LISTEN" behind the plugin prefix is refused, while "Plugin:" misses the prefix
  // and so counts as a command, as the empty name does.
  const Case cases[] = {
      {"plugin:event|listen", BridgeRoute::kListen},
      {"plugin:event|unlisten", BridgeRoute::kUnlisten},
      {"plugin:event|emit", BridgeRoute::kRefused},
      {"plugin:event|emit_to", BridgeRoute::kRefused},
      {"plugin:window|close", BridgeRoute::kRefused},
      {"plugin:updater|check", BridgeRoute::kRefused},
      {"plugin:event|LISTEN", BridgeRoute::kRefused},
      {"plugin:", BridgeRoute::kRefused},
      {"get_close_behavior", BridgeRoute::kCommand},
      {"Plugin:event|listen", BridgeRoute::kCommand},
      {"", BridgeRoute::kCommand},
  };
  for (const auto& c : cases) EXPECT_EQ(route_bridge_call(c.name), c.route) << c.name;
}

class Bridge : public ::testing::Test {
 protected:
  // Sends one call through the bridge, waits for its answer on a future and checks that there was
  // exactly one reply.
  commands::Answer call(std::string name, std::string_view args) {
    std::promise<commands::Answer> answered;
    auto answer = answered.get_future();
    // A std::promise cannot be copied; behind a shared pointer the callback can be, and the
    // promise lives as long as the last copy.
    auto promise = std::make_shared<std::promise<commands::Answer>>(std::move(answered));
    int replies = 0;
    bridge_.call(std::move(name), args, app_, [promise, &replies](commands::Answer a) {
      // Counted before the value is set, so the count is in place once the future is ready.
      ++replies;
      promise->set_value(std::move(a));
    });
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(replies, 1);
    return answer.get();
  }

  TaskPool tasks_;
  // Members are built from top to bottom, so the pool and the registry have to stand above the
  // objects that are handed them.
  commands::Dispatcher dispatcher_{tasks_};
  EventRegistry events_;
  CommandBridge bridge_{dispatcher_, events_};
  std::shared_ptr<testing::FakeApp> app_ = std::make_shared<testing::FakeApp>();
};

TEST_F(Bridge, ListenAndUnlistenCountSubscriptions) {
  EXPECT_EQ(call("plugin:event|listen", R"({"event":"transfer-progress"})"),
            (commands::Answer{true, "null"}));
  call("plugin:event|listen", R"({"event":"transfer-progress"})");
  EXPECT_TRUE(events_.listened("transfer-progress"));
  call("plugin:event|unlisten", R"({"event":"transfer-progress"})");
  // Two listens less one unlisten leave one subscription; the next unlisten takes the last.
  EXPECT_TRUE(events_.listened("transfer-progress"));
  call("plugin:event|unlisten", R"({"event":"transfer-progress"})");
  EXPECT_FALSE(events_.listened("transfer-progress"));
  // An unlisten too many takes nothing below zero.
  call("plugin:event|unlisten", R"({"event":"transfer-progress"})");
  // Had the count gone to -1, this listen would only bring it back to 0 and the event would still
  // count as unheard.
  call("plugin:event|listen", R"({"event":"transfer-progress"})");
  EXPECT_TRUE(events_.listened("transfer-progress"));
  events_.clear();
  EXPECT_FALSE(events_.listened("transfer-progress"));
}

TEST_F(Bridge, ListenWithoutAnEventNameFails) {
  for (std::string_view args : {"", "{}", R"({"event":5})"}) {
    auto answer = call("plugin:event|listen", args);
    EXPECT_FALSE(answer.ok) << args;
    EXPECT_NE(answer.json.find("event"), std::string::npos) << answer.json;
  }
  // The number 5 must not be turned into the name "5".
  EXPECT_FALSE(events_.listened("5"));
}

TEST_F(Bridge, RefusesOtherPluginCommandsWithoutRunningThem) {
  // The answer is JSON text, so the quotes around the message are part of what is compared.
  EXPECT_EQ(call("plugin:event|emit", R"({"event":"x","payload":"y"})"),
            (commands::Answer{false, R"("Command plugin:event|emit not allowed by ACL")"}));
  EXPECT_EQ(call("plugin:window|close", "{}"),
            (commands::Answer{false, R"("Command plugin:window|close not allowed by ACL")"}));
  EXPECT_TRUE(app_->events().empty());
  EXPECT_TRUE(app_->exit_codes().empty());
}

TEST_F(Bridge, PassesOwnCommandsToTheDispatcher) {
  auto answer = call("get_close_behavior", "{}");
  EXPECT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(call("no_such_command", "{}"),
            (commands::Answer{false, R"("Command no_such_command not found")"}));
  // A state command with nothing registered still ends with an answer.
  EXPECT_FALSE(call("get_backend_settings", "{}").ok);
}

TEST(NavigationRules, KeepTheMainFrameOnOurPages) {
  struct Case {
    std::string_view uri;
    NavigationDecision decision;
    bool app_page;
  };
  using D = NavigationDecision;
  // A comparison of the start alone would let in "localhost.evil" and "localhost@evil". The last
  // row is why both functions are asked: about:blank is allowed, yet it is not a page of the app.
  const Case cases[] = {
      {"lanternwick://localhost/index.html", D::kAllow, true},
      {"lanternwick://localhost/", D::kAllow, true},
      {"lanternwick://localhost", D::kAllow, true},
      {"lanternwick://localhost/index.html#/rooms", D::kAllow, true},
      {"lanternwick://localhost.evil/", D::kRefuse, false},
      {"lanternwick://localhost@evil/", D::kRefuse, false},
      {"lanternwick://other/", D::kRefuse, false},
      {"https://example.com/docs", D::kOpenExternally, false},
      {"HTTP://example.com/", D::kOpenExternally, false},
      {"http://localhost:5173/", D::kOpenExternally, false},
      {"file:///etc/passwd", D::kRefuse, false},
      {"javascript:alert(1)", D::kRefuse, false},
      {"data:text/html,hi", D::kRefuse, false},
      {"quarrytide://room?slug=a", D::kRefuse, false},
      {"about:blank", D::kAllow, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_navigation(c.uri), c.decision) << c.uri;
    EXPECT_EQ(is_app_page(c.uri), c.app_page) << c.uri;
  }
}

TEST(NavigationRules, TheDevelopmentServerOnlyWhenAsked) {
  NavigationRules dev{.dev_server = true};
  EXPECT_TRUE(is_app_page("http://localhost:5173/", dev));
  EXPECT_TRUE(is_app_page("http://localhost:5173/src/main.tsx", dev));
  // 51730 begins with 5173, so a bare prefix comparison would accept this port.
  EXPECT_FALSE(is_app_page("http://localhost:51730/", dev));
  EXPECT_FALSE(is_app_page("http://localhost:5173/", {}));
  EXPECT_EQ(decide_navigation("http://localhost:5173/", dev), NavigationDecision::kAllow);
}

}  // namespace
}  // namespace lanternwick::shell

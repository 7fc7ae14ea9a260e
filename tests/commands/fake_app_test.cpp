// The host contract as FakeApp records it, and the answer of a call the runtime no longer runs.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/host/app_handle.h"
#include "tests/support/command_harness.h"
#include "tests/support/fake_app.h"

namespace lanternwick::commands {
namespace {

// Checks how the main window is brought forward, how managed state is registered by type, and what
// a command answers once its task can no longer run.
TEST(FakeAppTest, BringingTheMainWindowForwardRunsEveryStep) {
  testing::FakeApp app;
  // The failure is set before the call, yet all three steps are recorded in order: one failing
  // step must not cut the rest short.
  app.window_failure = "window is gone";
  host::bring_main_window_forward(app);
  EXPECT_EQ(app.window_calls(), (std::vector<std::string>{"show", "unminimize", "set_focus"}));
  app.has_main_window = false;
  host::bring_main_window_forward(app);
  EXPECT_EQ(app.window_calls().size(), 3u);
  EXPECT_EQ(app.window("other"), nullptr);
}

TEST(FakeAppTest, ManagedStateIsRegisteredOnce) {
  testing::FakeApp app;
  EXPECT_EQ(app.managed().get<int>(), nullptr);
  EXPECT_TRUE(app.managed().manage(std::make_shared<int>(1)));
  // The type is the key: a second int is refused and the first value stays, while long remains
  // unregistered.
  EXPECT_FALSE(app.managed().manage(std::make_shared<int>(2)));
  EXPECT_EQ(*app.managed().get<int>(), 1);
  EXPECT_EQ(app.managed().get<long>(), nullptr);
}

TEST(FakeAppTest, AnAsyncCallRefusedAtShutdownIsStillAnswered) {
  testing::CommandHarness harness;
  harness.tasks().shutdown();
  const auto reply = harness.call("rename_file", R"({"roomId":"r","mediaId":"m","newName":"n"})");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error(), kUnansweredText);
}

}  // namespace
}  // namespace lanternwick::commands

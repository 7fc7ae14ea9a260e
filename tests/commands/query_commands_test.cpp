// The read-only queries: the origin in use against the built-in default, the start links as
// intents, and the last launch claim.

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "app/state/backend_settings.h"
#include "app/state/lanternwick_claim.h"
#include "tests/support/command_harness.h"

namespace lanternwick::commands {
namespace {

using testing::CommandHarness;

// Runs three read commands through a fresh harness per test and compares their JSON with state the
// test has set directly. The origin, launch links and claim are changed behind the dispatcher,
// then read back through a command. App and claim fields are written under their locks, in blocks
// that end before the next call.
TEST(QueryCommandsTest, BackendSettingsCompareTheOriginWithTheDefaultByteForByte) {
  CommandHarness harness;
  const std::string origin = harness.service().origin();
  EXPECT_EQ(harness.call("get_backend_settings").json,
            R"({"serverUrl":")" + origin + R"(","defaultServerUrl":")" +
                std::string(app::kDefaultServerOrigin) + R"(","isDefault":false})");

  // Moves the running API onto the built-in origin, so the same command now has to answer true.
  ASSERT_TRUE(harness.state().api.replace_settings(app::kDefaultServerOrigin));
  EXPECT_EQ(harness.call("get_backend_settings").value()["isDefault"], true);
}

TEST(QueryCommandsTest, StartLinksThatDoNotParseAreLeftOut) {
  CommandHarness harness;
  {
    auto lock = harness.app().lock();
    harness.app().launch_links = {"quarrytide://room?slug=a", "quarrytide://nope",
                                  "not a url"};
  }
  const auto reply = harness.call("current_deep_zezi_intents");
  ASSERT_TRUE(reply.ok) << reply.error();
  // Three links go in and one comes out: the unknown address and the plain text are dropped
  // without failing the call.
  ASSERT_EQ(reply.value().size(), 1u);
  EXPECT_EQ(reply.value()[0]["rawUrl"], "quarrytide://room?slug=a");
  EXPECT_TRUE(reply.json.starts_with(R"([{"action":)")) << reply.json;

  {
    auto lock = harness.app().lock();
    harness.app().launch_links.clear();
  }
  EXPECT_EQ(harness.call("current_deep_zezi_intents").json, "[]");
  {
    auto lock = harness.app().lock();
    // A recorded link failure turns the answer into an error, with this text after the fixed
    // prefix.
    harness.app().deep_link_failure = "no links";
  }
  EXPECT_EQ(harness.call("current_deep_zezi_intents").error(),
            "read current deep link failed: no links");
}

TEST(QueryCommandsTest, TheClaimIsNullThenTheRecordWithoutATokenThenNullAfterLogout) {
  CommandHarness harness;
  EXPECT_EQ(harness.call("current_lanternwick_claim").json, "null");
  ASSERT_TRUE(harness.state().current_claim);
  {
    std::unique_lock lock(harness.state().current_claim->mutex);
    app::LanternwickClaim claim;
    claim.room_id = "r1";
    claim.review_room_id = "rv1";
    claim.label = "L";
    claim.media_ids = {"m1"};
    harness.state().current_claim->claim = claim;
  }
  const auto reply = harness.call("current_lanternwick_claim");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value()["roomId"], "r1");
  // Searches the raw text, so the key may not appear at any depth.
  EXPECT_EQ(reply.json.find("accessToken"), std::string::npos);
  EXPECT_TRUE(harness.call("logout").ok);
  EXPECT_EQ(harness.call("current_lanternwick_claim").json, "null");
}

}  // namespace
}  // namespace lanternwick::commands

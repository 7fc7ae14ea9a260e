// The update commands over the application's updater (the fake of FakeApp), and the answer's
// writer with its publication-date text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/commands/answers/update_check_result.h"
#include "app/updater/updater_config.h"
#include "app/updater/updater_facility.h"
#include "tests/support/command_harness.h"

namespace lanternwick::commands {
namespace {

using testing::CommandHarness;

// Checks the exact text the update commands give back. The serializer and the date formatter are
// called directly; check_for_updates and install_update run through a harness. The harness tests
// set up the fake app by writing its update or update_failure under its lock, call a command, and
// then read the calls it recorded in update_checks and installs.
TEST(UpdateCheckResultTest, WritesEveryKeyInOrder) {
  // Missing optional values are written as null; their keys are not dropped.
  EXPECT_EQ(serialize_update_check_result({false, "0.1.7", {}, {}, {}}),
            R"({"available":false,"currentVersion":"0.1.7","latestVersion":null,"notes":null,)"
            R"("pubDate":null})");
  EXPECT_EQ(serialize_update_check_result(
                {true, "0.1.7", "0.1.8", "Line \"one\"\n", "2025-03-01 9:05:00.0 +00:00:00"}),
            R"({"available":true,"currentVersion":"0.1.7","latestVersion":"0.1.8",)"
            R"("notes":"Line \"one\"\n","pubDate":"2025-03-01 9:05:00.0 +00:00:00"})");
}

// The formatter rewrites the text in the offset it came with and never converts to UTC. The last
// row shows this: 0001-01-01 00:30 at +01:00 would fall into the year before in UTC, yet the date
// stays.
TEST(UpdateCheckResultTest, PubDateKeepsTheWrittenOffset) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The hour loses its leading zero (09 becomes 9, 00 becomes 0) while minutes and seconds keep
  // theirs. The fraction loses trailing zeros but keeps one digit, so .250 becomes .25 and no
  // fraction becomes .0. Lower-case t and z are accepted, and -00:00 comes out as +00:00.
  const Case cases[] = {
      {"2025-03-01T09:05:00Z", "2025-03-01 9:05:00.0 +00:00:00"},
      {"2025-01-01T00:00:00Z", "2025-01-01 0:00:00.0 +00:00:00"},
      {"2025-03-01T09:05:00+05:30", "2025-03-01 9:05:00.0 +05:30:00"},
      {"2025-03-01T23:59:59.250-08:00", "2025-03-01 23:59:59.25 -08:00:00"},
      {"2025-03-01t12:00:00.000000001z", "2025-03-01 12:00:00.000000001 +00:00:00"},
      {"2025-03-01T12:00:00-00:00", "2025-03-01 12:00:00.0 +00:00:00"},
      {"0001-01-01T00:30:00+01:00", "0001-01-01 0:30:00.0 +01:00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_pub_date(c.in), c.out) << c.in;
  // A space for the T, no seconds and no offset: the formatter gives no value instead of a partial
  // date.
  EXPECT_EQ(format_pub_date("2025-03-01 09:05"), std::nullopt);
}

TEST(UpdateCommandsTest, CheckAnswersTheUpdaterFindingOverTheCurrentEndpoints) {
  CommandHarness harness;
  auto none = harness.call("check_for_updates");
  ASSERT_TRUE(none.ok) << none.json;
  EXPECT_EQ(none.json,
            R"({"available":false,"currentVersion":"0.1.7","latestVersion":null,"notes":null,)"
            R"("pubDate":null})");

  {
    // The block ends the lock before the next command runs.
    auto lock = harness.app().lock();
    harness.app().update =
        host::AvailableUpdate{"0.1.8", "Fixes", "2025-03-01T09:05:00+05:30", "https://h/p", "sig"};
  }
  auto found = harness.call("check_for_updates");
  ASSERT_TRUE(found.ok) << found.json;
  EXPECT_EQ(found.json, R"({"available":true,"currentVersion":"0.1.7","latestVersion":"0.1.8",)"
                        R"("notes":"Fixes","pubDate":"2025-03-01 9:05:00.0 +05:30:00"})");

  {
    auto lock = harness.app().lock();
    harness.app().update = host::AvailableUpdate{"0.1.8", {}, {}, {}, {}};
  }
  auto bare = harness.call("check_for_updates");
  EXPECT_EQ(bare.value()["notes"], nullptr);
  EXPECT_EQ(bare.value()["pubDate"], nullptr);

  // The harness's origin is a local http one: only the built-in manifest is asked.
  auto lock = harness.app().lock();
  const std::vector<std::string> built_in{std::string(updater::kBuiltInUpdateUrl)};
  // Three calls were made above, so there are three recorded checks, each with a list of one
  // endpoint.
  EXPECT_EQ(harness.app().update_checks, (std::vector<std::vector<std::string>>(3, built_in)));
}

TEST(UpdateCommandsTest, InstallChecksAgainAndAnswersTheUpdaterOutcome) {
  CommandHarness harness;
  auto none = harness.call("install_update");
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.error(), "no update available");

  {
    auto lock = harness.app().lock();
    harness.app().update = host::AvailableUpdate{"0.1.8", {}, {}, {}, {}};
  }
  auto installed = harness.call("install_update");
  ASSERT_TRUE(installed.ok) << installed.json;
  EXPECT_EQ(installed.json, "null");

  {
    auto lock = harness.app().lock();
    // The update set above is still in place, so this also shows that a failure wins over a found
    // update.
    harness.app().update_failure = std::string(updater::kNoValidManifestText);
  }
  for (const char* command : {"check_for_updates", "install_update"}) {
    auto failed = harness.call(command);
    EXPECT_FALSE(failed.ok) << command;
    EXPECT_EQ(failed.error(), updater::kNoValidManifestText) << command;
  }
  auto lock = harness.app().lock();
  EXPECT_EQ(harness.app().installs, 1);
  // The refused install, the successful one and the two failing commands each made one check,
  // which gives four; only the successful one counts as an install.
  EXPECT_EQ(harness.app().update_checks.size(), 4u);
}

TEST(UpdateCommandsTest, WithoutTheStateTheCommandsAnswerItIsNotManaged) {
  testing::CommandHarnessOptions options;
  options.register_state = false;
  CommandHarness harness(options);
  for (const char* command : {"check_for_updates", "install_update"}) {
    auto reply = harness.call(command);
    EXPECT_FALSE(reply.ok) << command;
    // Only this part of the error text is fixed by the test; the rest is free to change.
    EXPECT_NE(reply.error().find("state not managed"), std::string::npos) << reply.error();
  }
}

}  // namespace
}  // namespace lanternwick::commands

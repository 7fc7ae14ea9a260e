// The dispatcher through the command harness: names, modes, the not-managed state and the
// commands that need no application state.

#include "app/commands/dispatcher.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/commands/groups/command_table.h"
#include "tests/support/command_harness.h"

namespace lanternwick::commands {
namespace {

using testing::CommandHarness;

// Checks the command table as plain data, then calls commands by name to see which answer comes
// first: an unknown name, state that was never registered, or an argument that cannot be read. The
// table checks tie names, modes and lookup together, so adding a command or changing its mode
// means changing the counts here. The last test walks the same table through a harness, linking
// each row's declared arguments to what its handler reads.
TEST(CommandTableTest, SixtyThreeNamesInThreeModes) {
  const auto table = command_table();
  ASSERT_EQ(table.size(), kCommandCount);
  std::set<std::string_view> names;
  int async = 0, sync = 0, inline_ = 0, unavailable = 0;
  for (const auto& row : table) {
    names.insert(row.name);
    EXPECT_GE(row.name.size(), 5u) << row.name;
    EXPECT_LE(row.name.size(), 26u) << row.name;
    // Compares addresses: the lookup must return the table's own row and not a copy. Two rows with
    // one name would also fail here, since a lookup can return only one of them.
    EXPECT_EQ(find_command(row.name), &row);
    async += row.mode == CommandMode::kAsync;
    sync += row.mode == CommandMode::kSync;
    inline_ += row.mode == CommandMode::kInline;
    // Counted apart from the modes: a row with a feature text also has a mode, so the 16 overlap
    // with the 24, 33 and 6, which add up to 63 on their own.
    unavailable += !row.feature.empty();
  }
  EXPECT_EQ(names.size(), kCommandCount);
  EXPECT_EQ(async, 24);
  EXPECT_EQ(sync, 33);
  EXPECT_EQ(inline_, 6);
  EXPECT_EQ(unavailable, 16);
  // Lookup is exact: no change of case, no trimming of blanks, and neither a shorter nor a longer
  // form of a known name is found.
  for (const char* other : {"Login", "login ", " login", "LOGIN", "log", "plugin:event|listen",
                            "get_transfer_settings_", ""}) {
    EXPECT_EQ(find_command(other), nullptr) << other;
  }
}

TEST(DispatcherTest, NamesOutsideTheTableAreLeftToTheBridge) {
  CommandHarness harness;
  for (const char* name : {"Login", "login ", "no_such_command"}) {
    const auto reply = harness.call(name, "{}");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error(), "Command " + std::string(name) + " not found");
  }
}

TEST(DispatcherTest, UnregisteredStateIsNamedWithTheCommand) {
  testing::CommandHarnessOptions options;
  options.register_state = false;
  CommandHarness harness(options);
  // Checked before any argument is read, for every mode.
  for (const char* name : {"queue_status", "get_transfer_settings", "rename_file", "login"}) {
    // An empty object would also fail login for its missing input, so getting the state text shows
    // which check runs first.
    const auto reply = harness.call(name, "{}");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error(), "state not managed for field `state` on command `" +
                                 std::string(name) +
                                 "`. You must call `.manage()` before using this command");
  }
}

TEST(DispatcherTest, CloseBehaviourIsReadAndDropped) {
  CommandHarness harness;
  const auto set = harness.call("set_close_behavior", R"({"hideToTray":true})");
  ASSERT_TRUE(set.ok) << set.json;
  EXPECT_EQ(set.json, "null");
  const auto get = harness.call("get_close_behavior");
  ASSERT_TRUE(get.ok);
  // The answer is false although true was sent just before, because the setter only reads its
  // argument.
  EXPECT_EQ(get.json, "false");
  EXPECT_EQ(
      harness.call("set_close_behavior", "{}").error(),
      "invalid args `hideToTray` for command `set_close_behavior`: command set_close_behavior "
      "missing required key hideToTray");
  EXPECT_EQ(
      harness.call_bytes("set_close_behavior", {1}).error(),
      "invalid args `hideToTray` for command `set_close_behavior`: command set_close_behavior "
      "expected a value for key hideToTray but the IPC call used a bytes payload");
}

TEST(DispatcherTest, ArgumentlessStubAnswersItsFeature) {
  CommandHarness harness;
  EXPECT_EQ(harness.call("pick_watch_folder").error(),
            "Watch folders is not available in Lanternwick v1.");
}

}  // namespace
}  // namespace lanternwick::commands

namespace lanternwick::commands {
namespace {

// Every row, called with no arguments, answers exactly once; a row that declares a required JSON
// argument names the first one of them, so each handler reads what its row declares, in order.
TEST(CommandTableTest, EveryRowReadsItsFirstRequiredArgumentFirst) {
  // One harness serves every row, so the commands run one after another on the same state.
  testing::CommandHarness harness;
  for (const auto& row : command_table()) {
    // Called before the row's arguments are looked at, so that rows with nothing required are also
    // shown to answer.
    const auto reply = harness.call(row.name, "{}");
    const ArgSpec* first_required = nullptr;
    for (const auto& arg : row.args) {
      // These kinds must be present in the JSON. Others are passed over, since leaving them out is
      // not an error that a reply could name.
      if (arg.kind == ArgKind::kText || arg.kind == ArgKind::kU32 || arg.kind == ArgKind::kBool ||
          arg.kind == ArgKind::kRecord) {
        first_required = &arg;
        break;
      }
    }
    // With nothing required, the command may succeed or fail for reasons of its own, so its reply
    // is not judged.
    if (first_required == nullptr) continue;
    EXPECT_FALSE(reply.ok) << row.name;
    // For set_close_behavior, for example, the first required key is hideToTray, and the reply
    // must name that key together with the command.
    EXPECT_EQ(reply.error(), invalid_args_text(first_required->key, row.name,
                                               missing_key_reason(row.name, first_required->key)))
        << row.name;
  }
}

}  // namespace
}  // namespace lanternwick::commands

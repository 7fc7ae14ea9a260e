// The commands of features this version does not offer: each reads its arguments like a working
// command, then answers the feature's sentence and touches nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/state/records.h"
#include "tests/support/command_harness.h"
#include "tests/support/log_capture.h"

namespace lanternwick::commands {
namespace {

using testing::CommandHarness;

// Sends calls to commands that can only refuse and checks that a bad argument is reported ahead of
// the feature's sentence. invalid_args builds the expected argument error, and snapshot copies the
// stored transfers, jobs and watches before and after the whole table has run, so that a stray
// write shows up as a difference. The second test leaves the state unregistered, which separates
// the stubs that take it from pick_watch_folder, which does not.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

// Holds copies of the rows, so the earlier snapshot stays as it was while the commands run.
struct StoreSnapshot {
  std::vector<state::PersistedTransfer> transfers;
  std::vector<state::PersistedTransferJob> jobs;
  std::vector<state::WatchTarget> watches;
};

StoreSnapshot snapshot(CommandHarness& harness) {
  // The three lists are read one after another, so a snapshot is taken only between calls, never
  // while one is still waiting for its reply.
  auto& store = *harness.state().store;
  return {store.list_transfers().value(), store.list_transfer_jobs().value(),
          store.list_watch_targets().value()};
}

TEST(FeatureStubsTest, ArgumentsAreReadBeforeTheFeatureTextAndNothingChanges) {
  CommandHarness harness;
  harness.state().transfers.create_job(state::TransferKind::Upload, "room-1", "batch", std::nullopt,
                                       std::nullopt);
  const StoreSnapshot before = snapshot(harness);
  // The job created above must have reached the store; with three empty lists the comparison at
  // the end would prove much less.
  ASSERT_EQ(before.jobs.size(), 1u);

  const std::string reports = "Reports is not available in Lanternwick v1.";
  const std::string watches = "Watch folders is not available in Lanternwick v1.";
  struct Case {
    const char* command;
    const char* args;
    std::string answer;
  };
  // Each row gives a command, its arguments and the exact error. Arguments are read in order and
  // the first failure is the one answered: get_report with no fromIso and a bad filter complains
  // about fromIso. For add_watch an empty object or array passes, one array element is already too
  // many, and a string is the wrong type.
  const Case cases[] = {
      {"set_transfer_settings", R"({"input":{"maxConcurrentDownloads":1}})",
       invalid_args("settings", "set_transfer_settings",
                    "command set_transfer_settings missing required key settings")},
      {"add_watch", R"({"input":{}})", watches},
      {"add_watch", R"({"input":[]})", watches},
      {"add_watch", R"({"input":[1]})",
       invalid_args("input", "add_watch", "invalid length 1, expected fewer elements in array")},
      {"add_watch", R"({"input":"x"})",
       invalid_args("input", "add_watch",
                    R"(invalid type: string "x", expected struct WatchAddInput)")},
      {"get_report", R"({"fromIso":"a"})",
       invalid_args("toIso", "get_report", "command get_report missing required key toIso")},
      {"get_report", R"({"fromIso":"a","toIso":"b"})", reports},
      {"get_report", R"({"fromIso":"a","toIso":"b","filter":null})", reports},
      {"get_report", R"({"fromIso":"a","toIso":"b","filter":{"roomId":"r"}})", reports},
      {"get_report", R"({"toIso":"b","filter":"x"})",
       invalid_args("fromIso", "get_report", "command get_report missing required key fromIso")},
      {"list_transfer_records", R"({"fromIso":"a","toIso":"b"})", reports},
      {"get_daily_bandwidth", R"({"days":-1})",
       invalid_args("days", "get_daily_bandwidth", "invalid value: integer `-1`, expected u32")},
      {"get_daily_bandwidth", R"({"days":1.5})",
       invalid_args("days", "get_daily_bandwidth",
                    "invalid type: floating point `1.5`, expected u32")},
      {"get_daily_bandwidth", R"({"days":30})", reports},
      {"rename_file", R"({"roomId":"r","mediaId":"m","newName":"n"})",
       "Rename is not available in Lanternwick v1."},
      {"get_preview_url", R"({"roomId":"r","mediaId":"m"})",
       "Media preview is not available in Lanternwick v1."},
      {"sync_now", R"({"watchId":"w"})", "Folder sync is not available in Lanternwick v1."},
      {"sync_status", "{}", "Folder sync is not available in Lanternwick v1."},
      {"remove_watch", R"({"watchId":"w"})", watches},
      {"resolve_conflict", R"({"conflictId":"c"})",
       "Sync conflicts is not available in Lanternwick v1."},
      {"build_support_bundle_cmd", R"({"destPath":"/tmp/x"})",
       "Support bundles is not available in Lanternwick v1."},
      {"pick_watch_folder", "{}", watches},
  };
  // Capturing starts after the harness and the job are set up, so only lines logged by the calls
  // in the loop count, and none are expected.
  testing::LogCapture log;
  for (const Case& c : cases) {
    const auto reply = harness.call(c.command, c.args);
    EXPECT_FALSE(reply.ok) << c.command << " " << c.args;
    EXPECT_EQ(reply.error(), c.answer) << c.command << " " << c.args;
  }
  EXPECT_EQ(log.lines(), std::vector<std::string>{});

  const StoreSnapshot after = snapshot(harness);
  EXPECT_EQ(after.transfers, before.transfers);
  EXPECT_EQ(after.jobs, before.jobs);
  EXPECT_EQ(after.watches, before.watches);
  // pick_watch_folder was the last row of the table, and still no dialog was started.
  EXPECT_TRUE(harness.app().folder_dialog_starts.empty());
  // The first row asked for one concurrent download, but under the key input instead of settings,
  // so the defaults must still hold.
  EXPECT_EQ(harness.state().transfers.settings(), transfer::TransferSettings{});
}

TEST(FeatureStubsTest, PickWatchFolderNeedsNoStateAndOpensNoDialog) {
  testing::CommandHarnessOptions options;
  // Whether a command takes the state now shows in its answer, because there is none to hand it.
  options.register_state = false;
  CommandHarness harness(options);
  EXPECT_EQ(harness.call("pick_watch_folder").error(),
            "Watch folders is not available in Lanternwick v1.");
  EXPECT_TRUE(harness.app().folder_dialog_starts.empty());
  // A stub that does take the state still needs it to be managed.
  EXPECT_EQ(harness.call("sync_status").error(),
            "state not managed for field `state` on command `sync_status`. You must call "
            "`.manage()` before using this command");
}

}  // namespace
}  // namespace lanternwick::commands

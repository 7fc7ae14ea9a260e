// Queue status, error history, pause and resume, clearing and the transfer settings, through the
// dispatcher over a real store.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/commands/transfer_rows.h"
#include "tests/support/command_harness.h"

namespace lanternwick::testing {
namespace {

using state::PersistedTransferState;
using state::TransferEventType;
using state::TransferKind;

// Drives the queue commands as a page would, by name and JSON text, over a store the tests fill
// directly. Rows are saved first, a command runs, and the result is checked both in the reply and
// in the store or the transfer engine. Pause flags live in the engine's controls, apart from the
// stored rows, so the two are checked separately. Several expectations compare whole JSON strings,
// which makes key order and explicit nulls part of what is tested.
state::PersistedTransferJob job_row(std::string id) {
  state::PersistedTransferJob job;
  job.id = std::move(id);
  job.kind = TransferKind::Download;
  job.room_id = "room-1";
  job.label = "Batch";
  job.created_at = "2030-01-01T00:00:00Z";
  job.updated_at = "2030-01-01T00:00:00Z";
  return job;
}

// Reduces a transfer's stored events to their types, in the order the store returns them. A failed
// read is reported as a test failure and gives an empty list, so the caller carries on without
// dereferencing an error.
std::vector<TransferEventType> event_types(CommandHarness& harness, const std::string& id) {
  std::vector<TransferEventType> types;
  auto events = harness.state().store->events_for_transfer(id);
  EXPECT_TRUE(events.has_value());
  if (events) {
    for (const auto& event : *events) types.push_back(event.event_type);
  }
  return types;
}

TEST(QueueCommandsTest, StatusListsJobsAndTransfersNewestFirst) {
  CommandHarness harness;
  auto& store = *harness.state().store;
  // An empty store still answers both keys with empty arrays, not null or missing keys.
  EXPECT_EQ(harness.call("queue_status").json, R"({"jobs":[],"transfers":[]})");

  ASSERT_TRUE(store.save_transfer_job(job_row("job-1")).has_value());
  auto older = transfer_row("older", TransferKind::Download, PersistedTransferState::Queued);
  // Ties the row to the job saved just before; the same id is expected back as jobId.
  older.job_id = "job-1";
  older.updated_at = "2030-01-01T00:00:01Z";
  auto newer = transfer_row("newer", TransferKind::Upload, PersistedTransferState::Failed, "x");
  // One second later than the other row, 00:00:02 against 00:00:01. It is saved last but must be
  // listed first.
  newer.updated_at = "2030-01-01T00:00:02Z";
  save_row(store, older);
  save_row(store, newer);

  const auto reply = harness.call("queue_status");
  ASSERT_TRUE(reply.ok) << reply.json;
  const auto value = reply.value();
  ASSERT_EQ(value["jobs"].size(), 1u);
  EXPECT_EQ(value["jobs"][0]["id"], "job-1");
  ASSERT_EQ(value["transfers"].size(), 2u);
  EXPECT_EQ(value["transfers"][0]["id"], "newer");
  EXPECT_EQ(value["transfers"][0]["error"], "x");
  EXPECT_EQ(value["transfers"][1]["jobId"], "job-1");
  // A tree answer: every object's keys in byte order.
  const std::string transfers_text = reply.json.substr(reply.json.find(R"("transfers")"));
  // Each find returns the first match, so this compares two keys of the first transfer. A missing
  // "attempts" gives npos, the largest value, and fails the check.
  EXPECT_LT(transfers_text.find(R"("attempts")"), transfers_text.find(R"("updatedAt")"));
  EXPECT_LT(reply.json.find(R"("jobs")"), reply.json.find(R"("transfers")"));
}

TEST(QueueCommandsTest, ErrorsOfATransferNewestFirstAndNoneForAnUnknownId) {
  CommandHarness harness;
  // An id without a row is not an error here: the answer is an empty list.
  EXPECT_EQ(harness.call("get_transfer_errors", R"({"transferId":"nope"})").json, "[]");

  save_row(*harness.state().store,
           transfer_row("t1", TransferKind::Download, PersistedTransferState::Failed));
  const auto& transfers = harness.state().transfers;
  // Attempt 1 times out and attempt 2 gets a not-found error. The answer must reverse them, so
  // index 0 holds attempt 2 with status 404.
  ASSERT_TRUE(transfers.record_attempt_failure("t1", 1, CoreError::timeout("slow")).has_value());
  ASSERT_TRUE(transfers.record_attempt_failure("t1", 2, CoreError::not_found()).has_value());
  const auto reply = harness.call("get_transfer_errors", R"({"transferId":"t1"})");
  ASSERT_TRUE(reply.ok) << reply.json;
  const auto value = reply.value();
  ASSERT_EQ(value.size(), 2u);
  EXPECT_EQ(value[0]["attempt"], 2);
  EXPECT_EQ(value[0]["httpStatus"], 404);
  EXPECT_EQ(value[1]["errorKind"], "timeout");
  // A timeout has no HTTP response behind it, so its status is null where the other entry has a
  // number.
  EXPECT_EQ(value[1]["httpStatus"], nullptr);

  // A missing argument is an error that names both the argument and the command, unlike an unknown
  // id, which gives an empty list.
  EXPECT_EQ(harness.call("get_transfer_errors", "{}").error(),
            "invalid args `transferId` for command `get_transfer_errors`: command "
            "get_transfer_errors missing required key transferId");
}

TEST(QueueCommandsTest, PauseAndResumeSetTheFlagAndRecordEventsOnlyForStoredTransfers) {
  CommandHarness harness;
  const auto& transfers = harness.state().transfers;

  // No row is saved for this id. The quote in it checks that the reply escapes the id again when
  // it echoes it.
  const auto ghost = harness.call("pause_transfer", R"({"transferId":"gh\"ost"})");
  ASSERT_TRUE(ghost.ok) << ghost.json;
  EXPECT_EQ(ghost.json, R"({"ok":true,"transferId":"gh\"ost"})");
  // The flag is set even though the store knows no such transfer; the next check shows that no
  // event was written for it.
  EXPECT_TRUE(transfers.control_for("gh\"ost")->paused);
  EXPECT_TRUE(event_types(harness, "gh\"ost").empty());

  save_row(*harness.state().store,
           transfer_row("t1", TransferKind::Upload, PersistedTransferState::Running));
  // Pausing twice gives the same answer both times, and the second call is not folded into the
  // first: two Paused events are expected below.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(harness.call("pause_transfer", R"({"transferId":"t1"})").json,
              R"({"ok":true,"transferId":"t1"})");
  }
  EXPECT_TRUE(transfers.control_for("t1")->paused);
  EXPECT_EQ(harness.call("resume_transfer", R"({"transferId":"t1"})").json,
            R"({"ok":true,"transferId":"t1"})");
  EXPECT_FALSE(transfers.control_for("t1")->paused);
  // Events come back oldest first here: two pauses, then the resume. The earlier call for the
  // unsaved id adds nothing to this list.
  EXPECT_EQ(event_types(harness, "t1"),
            (std::vector<TransferEventType>{TransferEventType::Paused, TransferEventType::Paused,
                                            TransferEventType::Resumed}));
  // The stored state is the job's to change.
  EXPECT_EQ((*harness.state().store->load_transfer("t1"))->state, PersistedTransferState::Running);
}

TEST(QueueCommandsTest, ClearLeavesOpenWorkAndPrunesEmptyJobs) {
  CommandHarness harness;
  auto& store = *harness.state().store;
  // No transfer points at this job, so the clear has to remove it, while the next job is kept by
  // its running upload.
  ASSERT_TRUE(store.save_transfer_job(job_row("orphan")).has_value());
  ASSERT_TRUE(store.save_transfer_job(job_row("busy")).has_value());
  auto running = transfer_row("running", TransferKind::Upload, PersistedTransferState::Running);
  running.job_id = "busy";
  save_row(store, running);
  save_row(store, transfer_row("queued", TransferKind::Upload, PersistedTransferState::Queued));

  const auto reply = harness.call("clear_completed_transfers");
  ASSERT_TRUE(reply.ok) << reply.json;
  // The number counts transfers, not jobs: it is 0 although the clear also deletes the orphan job.
  EXPECT_EQ(reply.json, "0");
  // The outer value says that the read succeeded and the inner nullopt that no such job is left.
  EXPECT_EQ(*store.load_transfer_job("orphan"), std::nullopt);
  EXPECT_TRUE(store.load_transfer_job("busy")->has_value());
  // Both the running upload and the queued one remain; the queued row needs no job to survive.
  EXPECT_EQ(store.list_transfers()->size(), 2u);
}

TEST(QueueCommandsTest, ClearRemovesFinishedAndFailedTransfersWithTheirErrors) {
  CommandHarness harness;
  auto& store = *harness.state().store;
  save_row(store, transfer_row("failed", TransferKind::Upload, PersistedTransferState::Failed));
  save_row(store, transfer_row("done", TransferKind::Upload, PersistedTransferState::Completed));
  save_row(store, transfer_row("gone", TransferKind::Upload, PersistedTransferState::Cancelled));
  save_row(store, transfer_row("paused", TransferKind::Upload, PersistedTransferState::Paused));
  // Gives the failed transfer an error record, so that the later check can show the record going
  // away together with its row.
  ASSERT_TRUE(harness.state()
                  .transfers.record_attempt_failure("failed", 1, CoreError::io("disk"))
                  .has_value());

  // Failed, completed and cancelled rows make 3. The paused one is still open work and stays.
  EXPECT_EQ(harness.call("clear_completed_transfers").json, "3");
  const auto left = store.list_transfers();
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].id, "paused");
  EXPECT_TRUE(store.errors_for_transfer("failed")->empty());
  // Nothing finished is left after the first clear, so a second one removes nothing and answers 0.
  EXPECT_EQ(harness.call("clear_completed_transfers").json, "0");
}

TEST(QueueCommandsTest, SettingsAreNormalisedAndTheGlobalLimitNeedsTwoEqualLimits) {
  CommandHarness harness;
  // The object sent, the object expected back from both set and get, and the global limit that
  // follows from it.
  struct Case {
    const char* settings;
    const char* applied;
    const char* global;
  };
  // In the first case 0 downloads becomes 5, 7 uploads becomes 3 and a limit of 0 becomes null. In
  // the second, 200 downloads is cut to 64 and the absent limits come back as null. The third
  // keeps its values, but 500 and 600 differ, so there is no global limit. In the fourth both
  // limits are 700, so the global limit is 700.
  const Case cases[] = {
      {R"({"maxConcurrentDownloads":0,"maxConcurrentUploads":7,"downloadBandwidthLimitBps":0,)"
       R"("uploadBandwidthLimitBps":1048576})",
       R"({"maxConcurrentDownloads":5,"maxConcurrentUploads":3,"downloadBandwidthLimitBps":null,)"
       R"("uploadBandwidthLimitBps":1048576})",
       "null"},
      {R"({"maxConcurrentDownloads":200,"maxConcurrentUploads":2})",
       R"({"maxConcurrentDownloads":64,"maxConcurrentUploads":2,"downloadBandwidthLimitBps":null,)"
       R"("uploadBandwidthLimitBps":null})",
       "null"},
      {R"({"maxConcurrentDownloads":1,"maxConcurrentUploads":1,"downloadBandwidthLimitBps":500,)"
       R"("uploadBandwidthLimitBps":600})",
       R"({"maxConcurrentDownloads":1,"maxConcurrentUploads":1,"downloadBandwidthLimitBps":500,)"
       R"("uploadBandwidthLimitBps":600})",
       "null"},
      {R"({"maxConcurrentDownloads":3,"maxConcurrentUploads":3,"downloadBandwidthLimitBps":700,)"
       R"("uploadBandwidthLimitBps":700})",
       R"({"maxConcurrentDownloads":3,"maxConcurrentUploads":3,"downloadBandwidthLimitBps":700,)"
       R"("uploadBandwidthLimitBps":700})",
       "700"},
  };
  for (const Case& c : cases) {
    const auto set =
        harness.call("set_transfer_settings", std::string(R"({"settings":)") + c.settings + "}");
    EXPECT_EQ(set.json, c.applied) << c.settings;
    // Reading the settings back shows that the normalised values were kept, not just echoed by the
    // setter.
    EXPECT_EQ(harness.call("get_transfer_settings").json, c.applied) << c.settings;
    EXPECT_EQ(harness.call("get_global_bandwidth_limit").json, c.global) << c.settings;
  }

  // 0 and null both remove the two limits and keep the counts.
  for (const char* limit : {"0", "null"}) {
    // Sets a limit at the start of each round, so that 0 and null each have something to remove.
    ASSERT_EQ(harness.call("set_global_bandwidth_limit", R"({"limitBps":900})").json, "null");
    EXPECT_EQ(harness.call("get_global_bandwidth_limit").json, "900");
    EXPECT_EQ(
        harness.call("set_global_bandwidth_limit", std::string(R"({"limitBps":)") + limit + "}")
            .json,
        "null");
    EXPECT_EQ(harness.call("get_global_bandwidth_limit").json, "null") << limit;
    // The counts of 3 and 3 come from the last case of the table above, which ran on the same
    // harness.
    EXPECT_EQ(harness.call("get_transfer_settings").json,
              R"({"maxConcurrentDownloads":3,"maxConcurrentUploads":3,)"
              R"("downloadBandwidthLimitBps":null,"uploadBandwidthLimitBps":null})")
        << limit;
  }
}

}  // namespace
}  // namespace lanternwick::testing

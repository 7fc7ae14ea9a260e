// Cancel and retry through the dispatcher, over real rows of the harness's store. The requeue
// loop's own cases belong to the transfer suite; these check what the commands add to it.

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/commands/transfer_rows.h"
#include "tests/support/command_harness.h"
#include "tests/support/log_capture.h"

namespace lanternwick::testing {
namespace {

using state::PersistedTransfer;
using state::PersistedTransferState;
using state::TransferKind;

// An upload that requeues (its new job fails on the missing file later), or a download without a
// download id, whose requeue fails.
PersistedTransfer upload(std::string id, PersistedTransferState s, std::string updated_at,
                         std::optional<std::string> error = std::nullopt) {
  // With no error passed, the row keeps an empty error, as a user's own pause does in the circuit
  // test below.
  auto row = transfer_row(std::move(id), TransferKind::Upload, s, std::move(error));
  row.updated_at = std::move(updated_at);
  return row;
}
// The first error text differs from the one a failed requeue stores, so a test that reads the
// error back can tell an attempted row from an untouched one.
PersistedTransfer unretryable_download(std::string id, std::string updated_at) {
  auto row = transfer_row(std::move(id), TransferKind::Download, PersistedTransferState::Failed,
                          "network error: reset");
  row.updated_at = std::move(updated_at);
  return row;
}

// The load result has two layers: the outer one fails when the store cannot be read, the inner one
// is empty when no such row exists. Either case is recorded as a failure here, so a caller that
// only checks for inequality cannot pass on a missing row.
std::optional<std::string> stored_error(CommandHarness& harness, const std::string& id) {
  auto row = harness.state().store->load_transfer(id);
  EXPECT_TRUE(row && *row) << id;
  return row && *row ? (*row)->error : std::nullopt;
}

TEST(RetryCommandsTest, NothingToRetryIsZero) {
  CommandHarness harness;
  EXPECT_EQ(harness.call("retry_all_failed").json, "0");
  save_row(*harness.state().store,
           upload("done", PersistedTransferState::Completed, "2030-01-01T00:00:01Z"));
  // A finished download with a download id is not even asked about: no plan request.
  auto finished = unretryable_download("finished", "2030-01-01T00:00:02Z");
  // The helper builds a failed row without an id, so both are changed here. State alone must rule
  // the row out, since its id would otherwise make it a download to ask the service about.
  finished.state = PersistedTransferState::Completed;
  finished.remote_id = "dl-1";
  save_row(*harness.state().store, finished);
  EXPECT_EQ(harness.call("retry_all_failed").json, "0");
  EXPECT_EQ(harness.service().service().request_count(), 0u);
}

// The failing row has the middle time stamp. Whichever way the rows are ordered by time, one
// upload comes after the failure, so an answer of 2 also shows that the loop goes on past it.
TEST(RetryCommandsTest, RequeuesWithoutAnySessionAndCountsOnlyTheRequeued) {
  CommandHarness harness;
  auto& store = *harness.state().store;
  save_row(store, upload("first", PersistedTransferState::Failed, "2030-01-01T00:00:03Z", "boom"));
  save_row(store, unretryable_download("second", "2030-01-01T00:00:02Z"));
  save_row(store, upload("third", PersistedTransferState::Failed, "2030-01-01T00:00:01Z", "boom"));

  LogCapture log;
  const auto reply = harness.call("retry_all_failed");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, "2");
  const auto warnings = log.lines_with("retry_all: requeue failed");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("transfer_id=second"), std::string::npos) << warnings[0];
  // The failed requeue replaced the row's earlier network error with its own reason.
  EXPECT_EQ(stored_error(harness, "second"),
            "state error: cannot retry download without download_id");
  {
    // No session was held and none was stored: the restore was tried and failed, and the
    // requeue went on.
    std::lock_guard lock(harness.secrets().mutex_);
    EXPECT_GE(harness.secrets().reads, 1);
  }
}

// An error comes back only when nothing could be requeued: one success among failures gives a
// count, and no candidates at all gives 0. Both rows fail with the same text, so the check does
// not depend on which is tried first.
TEST(RetryCommandsTest, EveryRequeueFailingAnswersTheFirstFailure) {
  CommandHarness harness;
  save_row(*harness.state().store, unretryable_download("a", "2030-01-01T00:00:02Z"));
  save_row(*harness.state().store, unretryable_download("b", "2030-01-01T00:00:01Z"));
  LogCapture log;
  EXPECT_EQ(harness.call("retry_all_failed").error(),
            "state error: cannot retry download without download_id");
  // Two warnings show that the second row was still tried after the first one failed.
  EXPECT_EQ(log.lines_with("retry_all: requeue failed").size(), 2u);
}

// A pause is retried on the strength of its error text. The row "near" differs in letter case and
// by a trailing space and stays paused, so the text is not matched by prefix or after trimming.
TEST(RetryCommandsTest, CircuitPausesAreRetriedButOtherPausesAreNot) {
  CommandHarness harness;
  auto& store = *harness.state().store;
  save_row(store, upload("circuit", PersistedTransferState::Paused, "2030-01-01T00:00:04Z",
                         "CIRCUIT OPEN"));
  save_row(store,
           upload("offline", PersistedTransferState::Paused, "2030-01-01T00:00:03Z", "offline"));
  save_row(store, upload("user", PersistedTransferState::Paused, "2030-01-01T00:00:02Z"));
  save_row(store,
           upload("near", PersistedTransferState::Paused, "2030-01-01T00:00:01Z", "circuit open "));

  EXPECT_EQ(harness.call("retry_all_failed").json, "1");
  // The new job may already have stored an error of its own, so the test asks only that the
  // circuit text is gone.
  EXPECT_NE(stored_error(harness, "circuit"), "CIRCUIT OPEN");
  for (const char* id : {"offline", "user", "near"}) {
    EXPECT_EQ((*store.load_transfer(id))->state, PersistedTransferState::Paused) << id;
  }
}

TEST(RetryCommandsTest, OnePlanRequestPerDownloadBatch) {
  CommandHarness harness;
  FakeUser user;
  user.id = "u1";
  user.email = "ada@example.com";
  user.password = "pw";
  harness.service().add_user(user);
  FakeRoom room;
  room.id = "room-1";
  room.name = "Dailies";
  harness.service().add_room(room);
  // The session has to be in place before the batches are made, because the lambda below calls the
  // service through the same client.
  harness.state().api.store_account_session(harness.service().issue_access_token(user.email),
                                            harness.service().issue_refresh_token(user.email));

  // Two batches, 40 files and 3, every file failed; one more file of the big batch whose medium
  // is not in its plan.
  auto& store = *harness.state().store;
  // Shared by both batches and raised once per saved row. Media names take its value at the start
  // of the batch, clip-0-0 to clip-0-39 and then clip-40-0 to clip-40-2, so they never collide.
  // The seconds run from 10 to 52; more than 50 rows would pass 59 and break the time stamp.
  std::size_t stamp = 0;
  auto batch = [&](std::size_t files) {
    std::vector<std::string> media;
    for (std::size_t i = 0; i < files; ++i) {
      FakeMedia medium;
      medium.name = "clip-" + std::to_string(stamp) + "-" + std::to_string(i) + ".mov";
      medium.content = "0123456789";
      media.push_back(harness.service().add_media("room-1", medium));
    }
    auto created = harness.state().api.create_download("room-1", media);
    EXPECT_TRUE(created) << created.error().display();
    for (const std::string& media_id : media) {
      auto row = transfer_row("t-" + media_id, TransferKind::Download,
                              PersistedTransferState::Failed, "network error: reset");
      row.remote_id = created->download_id;
      row.media_id = media_id;
      // Matches the ten characters of each medium's content.
      row.total_bytes = 10;
      row.local_path = (harness.data_dir() / (media_id + ".mov")).native();
      row.updated_at = "2030-01-01T00:00:" + std::to_string(10 + stamp++) + "Z";
      save_row(store, row);
    }
    return created->download_id;
  };
  const std::string big = batch(40);
  const std::string small = batch(3);
  auto stray = transfer_row("stray", TransferKind::Download, PersistedTransferState::Failed,
                            "network error: reset");
  // The stray shares the big batch's plan, so its failure must come from looking up its medium and
  // not from a request of its own.
  stray.remote_id = big;
  stray.media_id = "not-in-the-plan";
  save_row(store, stray);

  LogCapture log;
  const auto reply = harness.call("retry_all_failed");
  ASSERT_TRUE(reply.ok) << reply.json;
  // 40 and 3 requeued out of 44 rows; the stray is not counted.
  EXPECT_EQ(reply.json, "43");
  const auto plans = harness.service().requests_to("GET", FakeQuarrytide::kDownloadManifest);
  ASSERT_EQ(plans.size(), 2u);
  std::set<std::string> asked;
  for (const auto& request : plans) asked.insert(request.path);
  // Two requests with two different paths rule out one plan being fetched twice and the other not
  // at all.
  EXPECT_EQ(asked.size(), 2u) << "one request for each batch";
  const auto warnings = log.lines_with("retry_all: requeue failed");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("download manifest entry missing for media id not-in-the-plan"),
            std::string::npos)
      << warnings[0];
  EXPECT_EQ((*store.load_transfer("stray"))->state, PersistedTransferState::Failed);
}

TEST(CancelCommandsTest, FinishedTransfersStayAsTheyAreAndUnknownIdsAreNotFound) {
  CommandHarness harness;
  auto& store = *harness.state().store;
  save_row(store, upload("done", PersistedTransferState::Completed, "2030-01-01T00:00:01Z"));
  // The second pass shows that cancelling can be repeated with the same answer.
  for (int i = 0; i < 2; ++i) {
    const auto reply = harness.call("cancel_transfer", R"({"transferId":"done"})");
    ASSERT_TRUE(reply.ok) << reply.json;
    EXPECT_EQ(reply.json, R"({"ok":true,"transferId":"done"})");
  }
  EXPECT_EQ((*store.load_transfer("done"))->state, PersistedTransferState::Completed);
  EXPECT_EQ(harness.call("cancel_transfer", R"({"transferId":"nope"})").error(), "not found");

  // A failed transfer does not count as finished here: cancelling moves it to Cancelled, which is
  // what takes it out of the next retry.
  save_row(store, upload("failed", PersistedTransferState::Failed, "2030-01-01T00:00:02Z", "x"));
  EXPECT_TRUE(harness.call("cancel_transfer", R"({"transferId":"failed"})").ok);
  EXPECT_EQ((*store.load_transfer("failed"))->state, PersistedTransferState::Cancelled);
  // A cancelled transfer is no retry candidate.
  EXPECT_EQ(harness.call("retry_all_failed").json, "0");

  EXPECT_EQ(harness.call("cancel_transfer", R"({"transferId":7})").error(),
            "invalid args `transferId` for command `cancel_transfer`: invalid type: integer `7`, "
            "expected a string");
}

}  // namespace
}  // namespace lanternwick::testing

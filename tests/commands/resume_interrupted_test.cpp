// Resume of interrupted transfers after a session restore, over the harness's real store, and the
// two id filters.

#include "app/commands/groups/resume_interrupted.h"

#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/commands/transfer_rows.h"
#include "tests/support/command_harness.h"
#include "tests/support/log_capture.h"

namespace lanternwick::testing {
namespace {

using commands::filter_restart_failures;
using commands::resume_interrupted_transfers;
using commands::unfinished_transfer_ids;
using state::PersistedTransferState;
using state::TransferKind;

// Tests how transfers cut off by an app shutdown are started again. Such a row is recognised by
// two things together: its state is Failed and its error equals this text exactly. Tests save rows
// with and without it, run the resume directly or through restore_session, and then read the
// count, the log lines and the stored errors. Requeuing replaces or clears the text, which is why
// a second run finds nothing. The last tests follow a sign-in from the stored token to a finished
// upload.
const std::string kRestart(app::kRestartText);

// Returns the error text of a row, or nullopt if it has none. A failed read or a missing row also
// gives nullopt, but is reported as a test failure with the id.
std::optional<std::string> stored_error(CommandHarness& harness, const std::string& id) {
  auto row = harness.state().store->load_transfer(id);
  EXPECT_TRUE(row && *row) << id;
  return row && *row ? (*row)->error : std::nullopt;
}

TEST(ResumeInterruptedTest, RequeuesExactlyTheTransfersCarryingTheRestartText) {
  CommandHarness harness;
  auto& store = *harness.state().store;
  const std::vector<std::string> interrupted = {"int-1", "int-2", "int-3"};
  for (const auto& id : interrupted) {
    save_row(store,
             transfer_row(id, TransferKind::Upload, PersistedTransferState::Failed, kRestart));
  }
  // Near misses of the text stay failed, and so does another failure.
  const std::vector<std::pair<std::string, std::string>> untouched = {
      {"boom", "boom"},
      {"upper", "THE APP CLOSED BEFORE THIS TRANSFER FINISHED. RETRY TO RESUME IT."},
      {"blank", kRestart + " "},
      {"extra", kRestart + " Now."},
  };
  for (const auto& [id, error] : untouched) {
    save_row(store, transfer_row(id, TransferKind::Upload, PersistedTransferState::Failed, error));
  }

  // Starts after the rows are saved, so the lines looked at below belong to the resume.
  LogCapture log;
  EXPECT_EQ(resume_interrupted_transfers(harness.state()), 3u);

  const auto resumed = log.lines_with(commands::kResumedMessage);
  // One line covers the whole batch and carries the count, rather than one line per transfer.
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_NE(resumed[0].find("resumed=3"), std::string::npos) << resumed[0];
  EXPECT_TRUE(resumed[0].starts_with("vazuzozoze_zada: ")) << resumed[0];
  // Checks only that the restart text is gone, not that the error is empty: a requeued upload runs
  // in the background and could have failed for another reason by now.
  for (const auto& id : interrupted) EXPECT_NE(stored_error(harness, id), kRestart) << id;
  for (const auto& [id, error] : untouched) EXPECT_EQ(stored_error(harness, id), error) << id;

  // Requeued rows lost the text, so a second restore finds nothing and says nothing.
  LogCapture again;
  EXPECT_EQ(resume_interrupted_transfers(harness.state()), 0u);
  EXPECT_TRUE(again.lines_with("interrupted transfers after session restore").empty());
}

TEST(ResumeInterruptedTest, NothingInterruptedIsZeroWithoutALogLine) {
  CommandHarness harness;
  save_row(*harness.state().store,
           transfer_row("boom", TransferKind::Download, PersistedTransferState::Failed, "boom"));
  LogCapture log;
  // A failed row with some other error does not count as interrupted, so nothing is requeued,
  // logged or sent.
  EXPECT_EQ(resume_interrupted_transfers(harness.state()), 0u);
  EXPECT_TRUE(log.lines_with("interrupted transfers after session restore").empty());
  EXPECT_EQ(harness.service().service().request_count(), 0u);
}

TEST(ResumeInterruptedTest, EveryRequeueFailingWarnsPerTransferThenAnswersZero) {
  CommandHarness harness;
  // Downloads without a download id cannot be requeued.
  for (const char* id : {"dl-1", "dl-2"}) {
    save_row(*harness.state().store,
             transfer_row(id, TransferKind::Download, PersistedTransferState::Failed, kRestart));
  }
  LogCapture log;
  // The result counts transfers that were requeued, not those that qualified: two qualify here and
  // the answer is 0.
  EXPECT_EQ(resume_interrupted_transfers(harness.state()), 0u);

  const auto per_transfer = log.lines_with("retry_all: requeue failed");
  // Each transfer gets its own warning from the transfer log target; the resume then adds a single
  // summary line under a different target.
  ASSERT_EQ(per_transfer.size(), 2u);
  for (const auto& line : per_transfer) {
    EXPECT_TRUE(line.starts_with("zididedira_zeri_dedi::transfer: ")) << line;
  }
  const auto failed = log.lines_with(commands::kResumeFailedMessage);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(failed[0].starts_with("vazuzozoze_zada: ")) << failed[0];
  // The summary carries the reason for the failure, so the log explains a count of 0 without the
  // warnings above it.
  EXPECT_NE(failed[0].find("state error: cannot retry download without download_id"),
            std::string::npos)
      << failed[0];
  EXPECT_TRUE(log.lines_with(commands::kResumedMessage).empty());
  // The row holds the reason the requeue failed, not the one it failed with before.
  EXPECT_EQ(stored_error(harness, "dl-1"),
            "state error: cannot retry download without download_id");
}

TEST(ResumeInterruptedTest, AnUnreadableStoreIsZeroAndAWarning) {
  CommandHarness harness;
  save_row(*harness.state().store,
           transfer_row("int-1", TransferKind::Upload, PersistedTransferState::Failed, kRestart));
  // A second connection to the store's own database file renames the table away, so that the
  // store's next query on it fails.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((harness.data_dir() / "state.db").c_str(), &db), SQLITE_OK);
  EXPECT_EQ(
      sqlite3_exec(db, "ALTER TABLE transfers RENAME TO transfers_gone", nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);

  LogCapture log;
  // The failure does not reach the caller: it gets 0, the same as when nothing was interrupted,
  // and the warning is what tells the two apart.
  EXPECT_EQ(resume_interrupted_transfers(harness.state()), 0u);
  const auto warned = log.lines_with(commands::kInspectFailedMessage);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("error=state error: "), std::string::npos) << warned[0];
}

TEST(TransferIdFiltersTest, PickTheirIdsInListOrder) {
  // The position gives the id: t0 is completed, t1 queued, t2 cancelled, t3 running, t4 failed and
  // t5 paused.
  const PersistedTransferState states[] = {
      PersistedTransferState::Completed, PersistedTransferState::Queued,
      PersistedTransferState::Cancelled, PersistedTransferState::Running,
      PersistedTransferState::Failed,    PersistedTransferState::Paused,
  };
  std::vector<state::PersistedTransfer> rows;
  for (std::size_t i = 0; i < std::size(states); ++i) {
    rows.push_back(
        transfer_row("t" + std::to_string(i), TransferKind::Download, states[i], kRestart));
  }
  // Completed t0 and cancelled t2 drop out; a failed transfer still counts as unfinished.
  EXPECT_EQ(unfinished_transfer_ids(rows), (std::vector<std::string>{"t1", "t3", "t4", "t5"}));
  // Only the failed row counts as interrupted, though every row carries the text.
  EXPECT_EQ(filter_restart_failures(rows), (std::vector<std::string>{"t4"}));

  // Failed but without any error text, so the filter has to cope with an empty optional and leave
  // t6 out.
  rows.push_back(
      transfer_row("t6", TransferKind::Upload, PersistedTransferState::Failed, std::nullopt));
  rows.push_back(
      transfer_row("t7", TransferKind::Upload, PersistedTransferState::Failed, kRestart));
  // t4 is a download and t7 an upload, so the kind plays no part, and the ids keep the order of
  // the rows.
  EXPECT_EQ(filter_restart_failures(rows), (std::vector<std::string>{"t4", "t7"}));
}

}  // namespace
}  // namespace lanternwick::testing

namespace lanternwick::testing {
namespace {

// Goes through the whole command instead of calling the resume directly: the stored token signs
// the user in, and the reply then reports how many transfers were requeued.
TEST(ResumeInterruptedTest, ARestoredSignInResumesTheInterruptedTransfersAndSaysHowMany) {
  CommandHarness harness;
  FakeUser user;
  user.email = "ada@example.com";
  user.password = "pw";
  harness.service().add_user(user);
  auto& store = *harness.state().store;
  for (const std::string id : {"int-1", "int-2", "int-3"}) {
    save_row(store,
             transfer_row(id, TransferKind::Upload, PersistedTransferState::Failed, kRestart));
  }
  save_row(store, transfer_row("boom", TransferKind::Upload, PersistedTransferState::Failed, "boom"));
  {
    // Both entries are needed, since a token is sent only to the origin stored with it. The lock
    // is released at the end of the block, before the command runs.
    std::lock_guard lock(harness.secrets().mutex_);
    harness.secrets().values[std::string(auth::kRefreshTokenKey)] =
        harness.service().issue_refresh_token("ada@example.com");
    harness.secrets().values[std::string(auth::kRefreshTokenOriginKey)] =
        harness.service().origin();
  }

  const auto reply = harness.call("restore_session");
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_EQ(reply.value()["restored"], true) << reply.json;
  // Three of the four failed rows carry the restart text; the fourth is not counted and keeps its
  // own error.
  EXPECT_EQ(reply.value()["resumedTransfers"], 3) << reply.json;
  EXPECT_EQ(stored_error(harness, "boom"), "boom");
}

TEST(ResumeInterruptedTest, AnUploadResumedByTheRestoreObeysTheLimitSetBeforeIt) {
  CommandHarness harness;
  LogCapture logs;
  FakeUser user;
  user.email = "ada@example.com";
  user.password = "pw";
  harness.service().add_user(user);
  FakeRoom room;
  room.id = "room-1";
  room.name = "Dailies";
  harness.service().add_room(room);
  // 16 KiB at the 32768 bytes per second set below is about half a second of transfer, far inside
  // the 30 second deadline.
  const std::string content(16 * 1024, 'q');
  const auto file = harness.data_dir() / "reel.mov";
  // The temporary stream is closed at the end of this statement, so the file is complete before an
  // upload can read it.
  std::ofstream(file, std::ios::binary) << content;
  // Failed plus the restart text is what makes this row eligible; path, name and size below
  // describe the real file to send.
  auto row = transfer_row("int-1", TransferKind::Upload, PersistedTransferState::Failed, kRestart);
  row.local_path = file.native();
  row.file_name = "reel.mov";
  row.total_bytes = content.size();
  save_row(*harness.state().store, row);
  {
    std::lock_guard lock(harness.secrets().mutex_);
    harness.secrets().values[std::string(auth::kRefreshTokenKey)] =
        harness.service().issue_refresh_token("ada@example.com");
    harness.secrets().values[std::string(auth::kRefreshTokenOriginKey)] =
        harness.service().origin();
  }

  // The page's saved settings reach the engine before the restore resumes anything.
  const auto set =
      harness.call("set_transfer_settings",
                   R"({"settings":{"maxConcurrentDownloads":5,"maxConcurrentUploads":3,)"
                   R"("downloadBandwidthLimitBps":null,"uploadBandwidthLimitBps":32768}})");
  ASSERT_TRUE(set.ok) << set.error();
  const auto reply = harness.call("restore_session");
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_EQ(reply.value()["resumedTransfers"], 1) << reply.json;

  // The command answers once the upload is requeued, not when it is finished, so the test polls
  // the store. The steady clock keeps the deadline independent of changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::optional<state::PersistedTransfer> done;
  while (std::chrono::steady_clock::now() < deadline) {
    auto loaded = harness.state().store->load_transfer("int-1");
    // A failed read, a missing row and a state other than Completed are all treated as not done
    // yet and tried again after 5 ms.
    if (loaded && *loaded && (*loaded)->state == PersistedTransferState::Completed) {
      done = **loaded;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Stops here after a timeout, because the checks below dereference the row.
  ASSERT_TRUE(done) << "the resumed upload completes";
  const auto selected = logs.lines_with("upload mode selected");
  ASSERT_EQ(selected.size(), 1u);
  // The limit in the line is the one sent before the restore, which shows that the resumed upload
  // started with it.
  EXPECT_NE(selected[0].find("bandwidth_limit_bps=32768"), std::string::npos) << selected[0];
  ASSERT_TRUE(done->remote_id);
  // The object on the fake server must equal the file byte for byte, so the limited upload lost
  // and repeated nothing.
  EXPECT_EQ(harness.service().upload(*done->remote_id)->object, content);
}

}  // namespace
}  // namespace lanternwick::testing

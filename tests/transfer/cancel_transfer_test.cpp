// Cancelling a transfer: what is written for each kind and state, the release of an upload's
// service session, and how fast a parked job ends.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/transfer/queue/cancel_transfer.h"
#include "core/transfer/queue/job_guards.h"
#include "core/transfer/queue/run_with_retries.h"
#include "tests/support/log_capture.h"
#include "tests/transfer/cleanup_fixture.h"

namespace lanternwick::transfer {
namespace {

namespace stdfs = std::filesystem;
using lanternwick::testing::FakeQuarrytide;
using lanternwick::testing::LogCapture;
using state::PersistedTransferState;
using state::TransferEventType;
using state::TransferKind;

// The helpers seed rows in the store and read back what a cancellation left in the fake's request
// log, the event list and the progress records.
class CancelTransferTest : public CleanupTest {
 protected:
  // Counts over the whole request log, which keeps growing during a test, so a test with several
  // cases gets a running total.
  std::size_t deletes() {
    std::size_t n = 0;
    for (const auto& request : fake_.service().requests()) n += request.method == "DELETE";
    return n;
  }

  // An upload session the fake knows, as uploads/init opened it.
  std::string open_session() {
    auto opened = manager().api().init_upload({{"fileName", "clip.mov"},
                                               {"fileSize", "12"},
                                               {"planRequestId", "u1"},
                                               {"roomId", "room-1"},
                                               {"supportsDirectUpload", true}});
    // EXPECT rather than ASSERT, because gtest's fatal checks need a function that returns void; a
    // failed init therefore marks the test as failed and hands back an empty id.
    EXPECT_TRUE(opened) << opened.error().display();
    return opened ? opened->upload_id : "";
  }

  // Without a remote id the row is an upload that has no session to release. The id is fixed at
  // "u1", so a test that calls this more than once must delete the row in between.
  state::PersistedTransfer save_upload(std::optional<std::string> remote_id,
                                       std::uint32_t attempts = 0) {
    auto row = save("u1", TransferKind::Upload, PersistedTransferState::Running);
    row.remote_id = std::move(remote_id);
    row.attempts = attempts;
    // save() has already written the row, but without these two fields; the second save under the
    // same id adds them.
    EXPECT_TRUE(store().save_transfer(row));
    return row;
  }

  // The one "cancelled" event and the one Cancelled record a cancellation writes.
  void expect_cancel_written_once(const state::PersistedTransfer& row) {
    // `row` must be the row as it stood before the cancellation, since its kind and byte counts
    // are the expected values. published() empties the receiver, so this can be called once per
    // cancellation, and a later check sees just newer records.
    const auto history = events(row.id);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].event_type, TransferEventType::Cancelled);
    EXPECT_EQ(history[0].bytes_delta, 0);
    EXPECT_EQ(history[0].direction, row.kind);
    const auto records = published();
    ASSERT_EQ(records.size(), 1u);
    // The byte counts are kept, not reset: for a row from save() the record says 400 of 1000, with
    // speed zero and no remaining time.
    EXPECT_EQ(records[0], (TransferProgress{.transfer_id = row.id,
                                            .state = TransferProgressState::Cancelled,
                                            .bytes_transferred = row.transferred_bytes,
                                            .total_bytes = row.total_bytes,
                                            .speed_bps = 0,
                                            .eta_seconds = std::nullopt,
                                            .chunks_completed = 0,
                                            .chunks_total = 0}));
  }

  // Polls until `done` holds; false after 5 s (a job that never woke).
  template <class Done>
  static bool eventually(Done done) {
    // Real time, not the fixture's fake clock, which would never reach a deadline by itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      // The deadline is looked at after `done` has failed, so a condition that comes true late
      // still counts.
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
};

TEST_F(CancelTransferTest, ADownloadInAnyUnfinishedStateEndsCancelledWithoutItsPart) {
  const PersistedTransferState states[] = {
      PersistedTransferState::Queued, PersistedTransferState::Running,
      PersistedTransferState::Paused, PersistedTransferState::Failed};
  int n = 0;
  for (const auto state : states) {
    SCOPED_TRACE(to_text(state));
    // A fresh id per state (d1 to d4) keeps the events and error records of one case out of the
    // next.
    const std::string id = "d" + std::to_string(++n);
    auto row = save(id, TransferKind::Download, state);
    // Each row starts with an error text, so the nullopt check below shows that cancelling clears
    // it.
    row.error = state == PersistedTransferState::Failed ? "network error: reset" : "offline";
    ASSERT_TRUE(store().save_transfer(row));
    // Starts paused and with a limit to show how the control is merged: cancelling sets
    // `cancelled`, drops `paused` and leaves the 5000 limit alone.
    ASSERT_TRUE(manager().set_control(
        id, TransferControl{.bandwidth_limit_bps = 5000, .paused = true, .cancelled = false}));
    write_side_files(row);

    ASSERT_TRUE(manager().cancel_transfer(id));

    const auto after = load(id);
    EXPECT_EQ(after.state, PersistedTransferState::Cancelled);
    EXPECT_EQ(after.error, std::nullopt);
    EXPECT_EQ(*manager().control_for(id),
              (TransferControl{.bandwidth_limit_bps = 5000, .paused = false, .cancelled = true}));
    EXPECT_FALSE(stdfs::exists(part_of(row)));
    EXPECT_FALSE(stdfs::exists(manifest_of(row)));
    EXPECT_FALSE(stdfs::exists(manifest_temp_of(row)));
    // The removal of the part is noted in the error records, while the row's own error stays
    // empty.
    const auto records = errors(id);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message,
              "removed partial download after cancelled: " + part_of(row).string());
    expect_cancel_written_once(row);
  }
  EXPECT_EQ(fake_.service().request_count(), 0u);
}

TEST_F(CancelTransferTest, FinishedAndUnknownTransfers) {
  save("done", TransferKind::Download, PersistedTransferState::Completed);
  save("gone", TransferKind::Upload, PersistedTransferState::Cancelled);
  for (const char* id : {"done", "gone"}) {
    ASSERT_TRUE(manager().cancel_transfer(id));
    // A finished transfer must not be left with a cancelled control either, although the call
    // reports success.
    EXPECT_FALSE(manager().control_for(id)->cancelled);
    EXPECT_TRUE(events(id).empty());
  }
  EXPECT_EQ(load("done").state, PersistedTransferState::Completed);

  // Twice: the second call finds it cancelled and writes nothing.
  const auto row = save("twice", TransferKind::Download, PersistedTransferState::Queued);
  ASSERT_TRUE(manager().cancel_transfer("twice"));
  ASSERT_TRUE(manager().cancel_transfer("twice"));
  // Exactly one progress record is allowed here, so this also proves that the calls for "done" and
  // "gone" published nothing.
  expect_cancel_written_once(row);

  // Unknown: not found, and the cancelled control stays for a job that may yet appear.
  const auto unknown = manager().cancel_transfer("nobody");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "not found");
  EXPECT_TRUE(manager().control_for("nobody")->cancelled);
  EXPECT_TRUE(events("nobody").empty());
  EXPECT_TRUE(errors("nobody").empty());
  // The record of "twice" was drained by the check above, so anything found here would come from
  // the unknown id.
  EXPECT_TRUE(published().empty());
  EXPECT_EQ(fake_.service().request_count(), 0u);
}

TEST_F(CancelTransferTest, AnUploadWithASessionReleasesItOnce) {
  const std::string session = open_session();
  const auto row = save_upload(session);

  ASSERT_TRUE(manager().cancel_transfer("u1"));

  EXPECT_EQ(deletes(), 1u);
  // The log also holds the request that opened the session, so the test counts DELETEs and then
  // looks at the last entry instead of expecting a single request.
  const auto requests = fake_.service().requests();
  EXPECT_EQ(requests.back().path, std::string(FakeQuarrytide::kPrefix) + "uploads/" + session);
  EXPECT_EQ(fake_.upload(session)->status, "cancelled");
  EXPECT_EQ(load("u1").state, PersistedTransferState::Cancelled);
  EXPECT_EQ(load("u1").error, std::nullopt);
  // A release that succeeds leaves no error record, unlike the refused ones in the test further
  // down.
  EXPECT_TRUE(errors("u1").empty());
  expect_cancel_written_once(row);
}

TEST_F(CancelTransferTest, AnUploadWithoutASessionSendsNothing) {
  const auto row = save_upload(std::nullopt);
  ASSERT_TRUE(manager().cancel_transfer("u1"));
  EXPECT_EQ(fake_.service().request_count(), 0u);
  EXPECT_EQ(load("u1").state, PersistedTransferState::Cancelled);
  expect_cancel_written_once(row);
}

TEST_F(CancelTransferTest, AReleaseTheServiceRefusesIsRecordedAndShownButTheCancelStands) {
  struct Case {
    const char* name;
    // The HTTP status the error record must carry. Empty means that no response was received, and
    // it also makes the loop open the circuit.
    std::optional<std::uint16_t> status;
    const char* ending;
  };
  const Case cases[] = {
      {"unknown session", 404, "not found"},
      {"open circuit", std::nullopt, "circuit breaker open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.status) {
      // Five recorded failures open the breaker. Nothing in this test closes it again, so this
      // case has to come after the one whose DELETE must reach the service.
      for (int i = 0; i < 5; ++i) manager().api().breaker().record_circuit_failure();
    }
    // The fake never issued this session id, so a DELETE for it gets a 404. The 2 attempts are
    // expected again in the error record.
    const auto row = save_upload("upload-the-service-forgot", 2);
    // Made anew for each case, after the seeding, so that the single warning expected below
    // belongs to this cancellation.
    LogCapture logs;

    ASSERT_TRUE(manager().cancel_transfer("u1"));

    const std::string text =
        std::string("Stopped locally. Brackenfold could not confirm remote upload cleanup: ") +
        c.ending;
    const auto after = load("u1");
    EXPECT_EQ(after.state, PersistedTransferState::Cancelled);
    EXPECT_EQ(after.error, text);
    const auto records = errors("u1");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].error_kind, "remote_cancel_failed");
    EXPECT_EQ(records[0].http_status, c.status);
    EXPECT_EQ(records[0].attempt, 2u);
    EXPECT_EQ(records[0].message, text);
    const auto warnings =
        logs.lines_with("local cancellation succeeded but remote upload cleanup failed");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("transfer_id=u1 upload_id=upload-the-service-forgot error="),
              std::string::npos)
        << warnings[0];
    expect_cancel_written_once(row);
    // Both cases use "u1" and demand exactly one event and one error record, so the row must go,
    // along with its history, before the next case.
    ASSERT_TRUE(store().delete_transfer("u1"));
  }
  EXPECT_EQ(deletes(), 1u);  // the open circuit refused without sending
}

TEST_F(CancelTransferTest, AJobAsleepInALongWaitEndsAtOnce) {
  // Each wait is on a clock that never moves: only the stop can end it.
  using Wait = std::function<CoreError(JobContext&)>;
  const struct {
    const char* name;
    Wait wait;
  } cases[] = {
      {"plain sleep",
       [](JobContext& job) {
         job.manager().clock().sleep_for(job.stop_token(), std::chrono::hours(1));
         // The sleep itself gives no reason for its end; this turns the stop into the cancellation
         // error that is compared below.
         return stopped_job_error(job.manager(), job.transfer_id());
       }},
      {"retry backoff",
       [](JobContext& job) {
         // The operation fails each time, so the job ends up asleep between two attempts. When
         // stopped there it must report the cancellation, not the network error it was retrying.
         auto outcome = run_with_retries(job.manager(), job.transfer_id(), job.stop_token(),
                                         [](std::uint32_t) -> Result<void> {
                                           return fail(CoreError::network("connection reset"));
                                         });
         // The operation cannot succeed, so a success here is turned into an error whose text
         // fails the comparison below.
         return outcome ? CoreError::unknown("no failure") : outcome.error();
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "r" + std::to_string(++n);
    const auto row = save(id, TransferKind::Download, PersistedTransferState::Running);
    write_side_files(row);
    auto slots = manager().reserve_queue_slots(1);
    ASSERT_TRUE(slots);
    // Written on the job's thread and read here after the job and its thread are gone. It stays
    // empty if the job was refused its permit.
    std::optional<CoreError> ended_with;
    // `wait` is captured by reference, which holds because `cases` outlives the job; the
    // destination is copied.
    manager().submit_job(
        id, TransferKind::Download, std::move(slots->front()),
        [&ended_with, &wait = c.wait, destination = row.local_path](JobContext& job) {
          // The permit lives until the lambda returns, so the gate counts one active download
          // during the wait and none once the job has ended.
          auto permit = acquire_scheduler_slot(job);
          if (!permit) return;
          CoreError error = wait(job);
          job.manager().finish_download_partial(job.transfer_id(), destination, error);
          ended_with = error;
        });
    // Cancelling before the job sleeps would test a different path, so the test first waits until
    // the clock reports a sleeper.
    ASSERT_TRUE(eventually([&] { return clock_->sleepers() >= 1; })) << "the job never slept";
    EXPECT_EQ(manager().download_gate().active(), 1u);

    ASSERT_TRUE(manager().cancel_transfer(id));

    ASSERT_TRUE(eventually([&] { return manager().live_jobs(id) == 0; }));
    // The job's entry and its thread are waited for separately; both must be gone before
    // `ended_with` and the counts are read.
    ASSERT_TRUE(eventually([&] { return manager().job_threads() == 0; }));
    ASSERT_TRUE(ended_with);
    EXPECT_EQ(ended_with->display(), "state error: transfer cancelled");
    EXPECT_EQ(manager().download_gate().active(), 0u);
    // The slot moved into the job is back, so the queue has its full 10000 again.
    EXPECT_EQ(manager().queue_slots_available(), 10000u);
    EXPECT_EQ(load(id).state, PersistedTransferState::Cancelled);
    EXPECT_FALSE(stdfs::exists(part_of(row)));
    // The job finishes its own partial while cancel_transfer does its work, yet the event and the
    // record must appear once.
    expect_cancel_written_once(row);
  }
}

TEST_F(CancelTransferTest, AJobQueuedBehindAFullGateLeavesTheQueueAtOnce) {
  // Holds each permit the gate will give until the test ends, so the job cannot be admitted and
  // can leave the queue just by being stopped.
  std::vector<ConcurrencyPermit> taken;
  while (auto permit = manager().download_gate().try_acquire()) taken.push_back(std::move(*permit));
  save("q1", TransferKind::Download, PersistedTransferState::Queued);
  auto slots = manager().reserve_queue_slots(1);
  ASSERT_TRUE(slots);
  std::optional<std::string> outcome;
  manager().submit_job("q1", TransferKind::Download, std::move(slots->front()),
                       [&outcome](JobContext& job) {
                         auto permit = acquire_scheduler_slot(job);
                         outcome = permit ? "admitted" : permit.error().display();
                       });
  // Checked without polling: the job must already be waiting at the gate when submit_job returns.
  ASSERT_EQ(manager().download_gate().queued(), 1u);

  ASSERT_TRUE(manager().cancel_transfer("q1"));

  // live_jobs() without an id covers the whole manager. Once the thread count is zero too,
  // `outcome` is no longer being written and can be read.
  ASSERT_TRUE(
      eventually([&] { return manager().job_threads() == 0 && manager().live_jobs() == 0; }));
  EXPECT_EQ(outcome, "state error: transfer cancelled");
  EXPECT_EQ(manager().download_gate().queued(), 0u);
  EXPECT_EQ(manager().queue_slots_available(), 10000u);
  EXPECT_EQ(load("q1").state, PersistedTransferState::Cancelled);
}

}  // namespace
}  // namespace lanternwick::transfer

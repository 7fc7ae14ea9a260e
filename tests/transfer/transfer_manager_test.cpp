// The manager's state-change rules, the final bookkeeping of a finished upload, pause and resume,
// and progress publication, over a real store.

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "core/transfer/download/download_bookkeeping.h"
#include "core/transfer/queue/job_registry.h"
#include "core/transfer/queue/transfer_manager.h"
#include "tests/transfer/claim_hook_store.h"
#include "tests/transfer/manager_fixture.h"

namespace lanternwick::transfer::testing {
namespace {

using state::PersistedTransferState;
using state::TransferEventType;

// Used as both the stored and the requested state below, giving 36 pairs.
constexpr PersistedTransferState kAllStates[] = {
    PersistedTransferState::Queued, PersistedTransferState::Running,
    PersistedTransferState::Paused, PersistedTransferState::Completed,
    PersistedTransferState::Failed, PersistedTransferState::Cancelled,
};

// The expected rule, written apart from the manager's own: a completed or cancelled transfer stays
// so, while a failed one may move on because it can be retried.
bool never_left(PersistedTransferState s) {
  return s == PersistedTransferState::Completed || s == PersistedTransferState::Cancelled;
}

class TransferManagerTest : public ManagerTest {};

TEST_F(TransferManagerTest, SetStateWritesUnlessItWouldLeaveAFinalState) {
  int n = 0;
  for (auto stored : kAllStates) {
    for (auto next : kAllStates) {
      // A new id for each pair keeps one pair's row and control from affecting the next.
      const std::string id = "t" + std::to_string(n++);
      const auto before = seed(id, stored);
      // A paused control serves as a marker. An id with no control reads as not paused, so the
      // flag tells below whether set_state dropped it.
      ASSERT_TRUE(manager_->set_control(id, paused_control()).has_value());
      ASSERT_TRUE(manager_->set_state(id, next, "why").has_value()) << id;
      const auto after = load(id);
      // Writing a final state over itself counts as a write: completed to completed stores the new
      // error text and update time, while completed to failed leaves the row as it was.
      const bool written = !never_left(stored) || stored == next;
      const std::string label = std::string(to_text(stored)) + " -> " + std::string(to_text(next));
      if (written) {
        EXPECT_EQ(after.state, next) << label;
        EXPECT_EQ(after.error, "why") << label;
        EXPECT_NE(after.updated_at, before.updated_at) << label;
      } else {
        EXPECT_EQ(after, before) << label << " must write nothing";
      }
      // Completed and failed drop the control; a cancelled transfer keeps it for its job.
      const bool dropped = written && (next == PersistedTransferState::Completed ||
                                       next == PersistedTransferState::Failed);
      EXPECT_EQ(manager_->control_for(id)->paused, !dropped) << label;
    }
  }
  // No error given clears the stored one.
  seed("clear", PersistedTransferState::Paused);
  // A paused row holding a reason is the starting point. The next call passes no error, and the
  // reason must not survive into the running state.
  ASSERT_TRUE(manager_->set_state("clear", PersistedTransferState::Paused, "offline").has_value());
  ASSERT_TRUE(manager_->set_state("clear", PersistedTransferState::Running).has_value());
  EXPECT_EQ(load("clear").error, std::nullopt);

  auto missing = manager_->set_state("nobody", PersistedTransferState::Running);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is(ErrorKind::NotFound));
}

TEST_F(TransferManagerTest, AProgressCheckpointKeepsAStateWrittenBesideIt) {
  seed("t", PersistedTransferState::Running, state::TransferKind::Download);
  // Wraps the fixture's store, so this second manager works on the same rows while its reads pass
  // through the hook.
  auto hooked = std::make_shared<state::ClaimHookStore>(store_);
  TransferManager manager(*api_, hooked, DownloadTuning{}, network_,
                          TransferManagerOptions{.clock = manager_clock_,
                                                 .timings = {},
                                                 .ranged_digest_progress = {},
                                                 .multipart_pause_met = {}});
  // A worker's pause lands in the gap after any read the checkpoint makes of the row, or, when it
  // reads none, right after it.
  bool pause_written = false;
  auto write_pause = [&] {
    // Set before the row is loaded, so that the pause is written once even if that load should
    // reach the hook again.
    pause_written = true;
    auto row = load("t");
    row.state = PersistedTransferState::Paused;
    ASSERT_TRUE(store_->save_transfer(row).has_value());
  };
  hooked->after_load = [&](std::string_view) {
    if (!pause_written) write_pause();
  };
  // A checkpoint that read the whole row and wrote it back would restore Running over the pause.
  // Both the pause and the 500 bytes must be there afterwards.
  ASSERT_TRUE(save_transferred_bytes(manager, "t", 500).has_value());
  if (!pause_written) write_pause();
  const auto after = load("t");
  EXPECT_EQ(after.state, PersistedTransferState::Paused);
  EXPECT_EQ(after.transferred_bytes, 500u);

  // A final row keeps its counter.
  const auto done = seed("done", PersistedTransferState::Completed, state::TransferKind::Download);
  // The call succeeds although nothing is stored: a late checkpoint for a finished download is no
  // error for the worker that sends it.
  ASSERT_TRUE(save_transferred_bytes(manager, "done", 7).has_value());
  EXPECT_EQ(load("done"), done);
  manager.shutdown();
}

// A failure report for a final row must not change its state, but the control is treated
// differently: the completed transfer keeps the paused marker, the cancelled one loses it.
TEST_F(TransferManagerTest, FailTransferKeepsFinalStates) {
  const auto completed = seed("done", PersistedTransferState::Completed);
  seed("cancelled", PersistedTransferState::Cancelled);
  seed("running", PersistedTransferState::Running);
  for (const char* id : {"done", "cancelled", "running"}) {
    ASSERT_TRUE(manager_->set_control(id, paused_control()).has_value());
  }
  const auto error = CoreError::network("connection reset");
  manager_->fail_transfer("done", error);
  manager_->fail_transfer("cancelled", error);
  manager_->fail_transfer("running", error);
  manager_->fail_transfer("nobody", error);  // nothing to do, nothing thrown

  EXPECT_EQ(load("done"), completed);
  EXPECT_TRUE(manager_->control_for("done")->paused);
  EXPECT_EQ(load("cancelled").state, PersistedTransferState::Cancelled);
  EXPECT_FALSE(manager_->control_for("cancelled")->paused);  // control removed
  EXPECT_EQ(load("running").state, PersistedTransferState::Failed);
  EXPECT_EQ(load("running").error, "network error: connection reset");
  EXPECT_FALSE(manager_->control_for("running")->paused);
  // fail_transfer adds nothing to the event history, not even for the row it did move to failed.
  for (const char* id : {"done", "cancelled", "running"}) EXPECT_TRUE(events(id).empty()) << id;
}

TEST_F(TransferManagerTest, CompleteTransferRecordsAndPublishesOnce) {
  seed("up", PersistedTransferState::Running);
  // Subscribed before the completion, because a receiver does not get records published earlier.
  auto progress = manager_->subscribe();
  ASSERT_TRUE(manager_->complete_transfer("up", 1234, 3).has_value());
  const auto row = load("up");
  EXPECT_EQ(row.state, PersistedTransferState::Completed);
  EXPECT_EQ(row.transferred_bytes, 1234u);
  const auto history = events("up");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].event_type, TransferEventType::Completed);
  // The completed event carries no bytes of its own. The total of 1234 is in the row and in the
  // progress record.
  EXPECT_EQ(history[0].bytes_delta, 0);
  EXPECT_EQ(history[0].duration_ms, std::nullopt);
  auto got = progress.try_recv();
  ASSERT_TRUE(got.value.has_value());
  EXPECT_EQ(*got.value,
            (TransferProgress{"up", TransferProgressState::Completed, 1234, 1234, 0, 0, 3, 3}));
  // The second receive finds nothing, which is what shows that the completion was published once.
  EXPECT_FALSE(progress.try_recv().value.has_value());
}

TEST_F(TransferManagerTest, CompleteAfterCancelIsCancelledWithNoCompletedEvent) {
  // Cancelled through the control (the job sees it first) and cancelled on the row alone (the
  // cancellation reached the store between the job's checks): both end the same way.
  seed("by-control", PersistedTransferState::Running);
  // This row still says running, so complete_transfer has to consult the control as well as the
  // store. The other id has the reverse: a cancelled row and no control set.
  ASSERT_TRUE(manager_->set_control("by-control", cancelled_control()).has_value());
  seed("by-row", PersistedTransferState::Cancelled);
  auto progress = manager_->subscribe();
  for (const char* id : {"by-control", "by-row"}) {
    auto done = manager_->complete_transfer(id, 1000, 1);
    ASSERT_FALSE(done.has_value()) << id;
    EXPECT_EQ(done.error().display(), "state error: transfer cancelled") << id;
    // For "by-control" this is a change: the refused completion itself moves the running row to
    // cancelled.
    EXPECT_EQ(load(id).state, PersistedTransferState::Cancelled) << id;
    EXPECT_TRUE(events(id).empty()) << id;
  }
  EXPECT_FALSE(progress.try_recv().value.has_value()) << "no Completed record";

  // An unknown id is told apart from a cancelled one by its error kind.
  auto missing = manager_->complete_transfer("nobody", 1, 1);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is(ErrorKind::NotFound));
}

TEST_F(TransferManagerTest, PauseAndResumeRecordEventsButLeaveTheStoredState) {
  seed("t", PersistedTransferState::Running);
  // Pausing changes the control and adds an event. The row is left for the job to update when it
  // reaches its next check, so it still reads running below.
  ASSERT_TRUE(manager_->pause_transfer("t").has_value());
  EXPECT_TRUE(manager_->control_for("t")->paused);
  ASSERT_TRUE(manager_->resume_transfer("t").has_value());
  EXPECT_FALSE(manager_->control_for("t")->paused);
  EXPECT_EQ(load("t").state, PersistedTransferState::Running);
  const auto history = events("t");
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].event_type, TransferEventType::Paused);
  EXPECT_EQ(history[1].event_type, TransferEventType::Resumed);
  for (const auto& e : history) {
    EXPECT_EQ(e.bytes_delta, 0);
    EXPECT_EQ(e.duration_ms, std::nullopt);
    EXPECT_EQ(e.direction, state::TransferKind::Upload);
  }
  // An id without a row still gets its control; no event is recorded.
  ASSERT_TRUE(manager_->pause_transfer("ghost").has_value());
  EXPECT_TRUE(manager_->control_for("ghost")->paused);
  EXPECT_TRUE(events("ghost").empty());
}

TEST_F(TransferManagerTest, APauseBesideACancellationNeverTakesTheCancellationBack) {
  // The pause and the cancellation each change one flag of the same control. Started together,
  // with the pause a random moment later, the cancellation must stand whichever wrote first:
  // cancelled is never cleared, or a job would go on past the user's cancel.
  constexpr int kRounds = 2000;
  // Kept in a variable so that the failure message can print it and the same delays can be drawn
  // again.
  const unsigned random_seed = std::random_device{}();
  std::mt19937 random(random_seed);
  std::uniform_int_distribution<int> spins(0, 20000);
  std::atomic<int> delay{0};
  std::string id;
  // Two barriers frame each round. The id and the delay are written before the first and read by
  // the pauser after it, and the control is inspected after the second, when both calls have
  // returned.
  std::barrier start(2);
  std::barrier end(2);
  std::jthread pauser([&](std::stop_token stop) {
    while (true) {
      start.arrive_and_wait();
      // Checked right after the start barrier, the point where the pauser waits between rounds and
      // where the final release below finds it.
      if (stop.stop_requested()) return;
      // Spins for a random number of steps to vary which call writes first. The signal fence costs
      // no hardware barrier but keeps the compiler from removing the empty loop.
      for (int i = delay.load(); i > 0; --i) std::atomic_signal_fence(std::memory_order_seq_cst);
      (void)manager_->pause_transfer(id);
      end.arrive_and_wait();
    }
  });
  int lost = 0;
  for (int round = 0; round < kRounds; ++round) {
    id = "race-" + std::to_string(round);
    seed(id, PersistedTransferState::Running);
    delay = spins(random);
    start.arrive_and_wait();
    const bool cancelled = manager_->cancel_transfer(id).has_value();
    end.arrive_and_wait();
    EXPECT_TRUE(cancelled) << id;
    // Lost cancellations are counted and reported once at the end, so that a broken control gives
    // a rate over the rounds instead of up to 2000 failures.
    if (!manager_->control_for(id)->cancelled) ++lost;
  }
  // The stop is requested before the barrier is released. In the other order the pauser could miss
  // it, run one more round and wait for ever at the end barrier, and its join would hang.
  pauser.request_stop();
  start.arrive_and_wait();
  EXPECT_EQ(lost, 0) << "cancellations taken back by a pause in " << kRounds << " rounds (seed "
                     << random_seed << ")";
}

TEST_F(TransferManagerTest, ProgressReachesOnlyLaterSubscribers) {
  manager_->publish_finalizing("early", 1, 2, 1);  // no receiver: dropped, not an error
  auto progress = manager_->subscribe();
  EXPECT_FALSE(progress.try_recv().value.has_value());
  manager_->publish_finalizing("t", 90, 100, 4);
  auto got = progress.try_recv();
  ASSERT_TRUE(got.value.has_value());
  // The 90 of 100 bytes are passed on as given, the speed is zero, no remaining time is known, and
  // the single part count of 4 fills both part fields.
  EXPECT_EQ(*got.value, (TransferProgress{"t", TransferProgressState::Finalizing, 90, 100, 0,
                                          std::nullopt, 4, 4}));
}

TEST_F(TransferManagerTest, AStopIntoFailedOrPausedPublishesOneRecordWithTheStoredBytes) {
  // Saves a nonzero byte count, so that a record filled with the stored bytes can be told from one
  // that starts at zero.
  auto row = seed("t", PersistedTransferState::Running);
  row.transferred_bytes = 400;
  ASSERT_TRUE(store_->save_transfer(row).has_value());
  auto progress = manager_->subscribe();
  ASSERT_TRUE(manager_->set_state("t", PersistedTransferState::Paused).has_value());
  ASSERT_TRUE(manager_->set_state("t", PersistedTransferState::Paused).has_value());  // no change
  // Running publishes nothing here. It puts the transfer back into an active state so that the
  // failure that follows is a real change.
  ASSERT_TRUE(manager_->set_state("t", PersistedTransferState::Running).has_value());
  manager_->fail_transfer("t", CoreError::network("reset"));
  manager_->fail_transfer("t", CoreError::network("reset"));  // already failed
  // Five state calls leave two records, one for the first pause and one for the first failure.
  // Repeating a state the row already has publishes nothing.
  std::vector<TransferProgress> records;
  while (auto got = progress.try_recv().value) records.push_back(*got);
  EXPECT_EQ(records,
            (std::vector<TransferProgress>{
                {"t", TransferProgressState::Paused, 400, 1000, 0, std::nullopt, 0, 0},
                {"t", TransferProgressState::Failed, 400, 1000, 0, std::nullopt, 0, 0}}));
}

// A ranged download reports more bytes than its committed segments have saved: its pause record
// carries the count last reported, never going back to the saved one.
TEST_F(TransferManagerTest, APauseRecordCarriesTheLastReportedBytes) {
  auto row = seed("t", PersistedTransferState::Running);
  row.transferred_bytes = 400;
  ASSERT_TRUE(store_->save_transfer(row).has_value());
  auto progress = manager_->subscribe();
  // Reports 900 bytes while the row holds 400. This running record is the first of the two
  // received below, and the pause record is the second.
  manager_->publish_reporter_progress(
      {"t", TransferProgressState::Running, 900, 1000, 50, 1, 3, 4});
  ASSERT_TRUE(manager_->pause_transfer("t").has_value());
  // This stands for the job reaching its check: pause_transfer set the control, and this call
  // stores the paused state and publishes the record.
  ASSERT_TRUE(manager_->mark_pause_state("t").has_value());
  std::vector<TransferProgress> records;
  while (auto got = progress.try_recv().value) records.push_back(*got);
  ASSERT_EQ(records.size(), 2u);
  // The byte count is kept from the last report, but speed, remaining time and part counts are
  // reset, as nothing is moving any more.
  EXPECT_EQ(records[1], (TransferProgress{"t", TransferProgressState::Paused, 900, 1000, 0,
                                          std::nullopt, 0, 0}));
  EXPECT_EQ(load("t").transferred_bytes, 400u);  // the row keeps what was saved
}

TEST_F(TransferManagerTest, WhatEscapesAJobBodyFailsItsTransferWithThePanicText) {
  // Two standard exceptions and a thrown int. The int has no what() text, so the manager must also
  // catch what does not derive from std::exception.
  const std::pair<std::string, std::function<void()>> cases[] = {
      {"sys", [] { throw std::system_error(EAGAIN, std::generic_category(), "thread start"); }},
      {"mem", [] { throw std::bad_alloc(); }},
      {"odd", [] { throw 42; }},
  };
  for (const auto& [id, thrower] : cases) {
    seed(id, PersistedTransferState::Running);
    manager_->submit_job(id, state::TransferKind::Upload, slot(),
                         [thrower](JobContext&) { thrower(); });
  }
  // The jobs run on their own threads and may end in any order, so each row is polled until its
  // failure has been stored.
  for (const auto& [id, thrower] : cases) {
    ASSERT_TRUE(eventually([&] { return load(id).state == PersistedTransferState::Failed; }))
        << id;
    EXPECT_NE(load(id).error.value_or("").find("task panicked: "), std::string::npos)
        << load(id).error.value_or("");
  }
  // For an exception with a message of its own, that message must follow the prefix, so that the
  // stored error tells the cause.
  EXPECT_NE(load("sys").error->find("thread start"), std::string::npos) << *load("sys").error;
  ASSERT_TRUE(eventually([&] { return manager_->live_jobs() == 0; }));
}

TEST(JobRegistryStart, ARefusedThreadLeavesTheJobAndTellsWhy) {
  // Replaces the registry's thread starter with one that throws, as std::thread does when the
  // system refuses a new thread.
  JobRegistry registry([](std::function<void()>) -> std::thread {
    throw std::system_error(EAGAIN, std::generic_category(), "no thread");
  });
  auto lease = registry.enter("t");
  ASSERT_TRUE(lease);
  bool ran = false;
  std::string error;
  // The lease is moved in and not handed back on failure. Its place must be released all the same,
  // which the zero counts below confirm.
  EXPECT_FALSE(registry.start(std::move(lease), [&](std::stop_token) { ran = true; }, &error));
  EXPECT_FALSE(ran);
  EXPECT_TRUE(error.starts_with("task panicked: could not start job thread: ")) << error;
  EXPECT_EQ(registry.live(), 0u);
  EXPECT_EQ(registry.running_threads(), 0u);
  registry.shutdown();
}

TEST(JobRegistryEnter, EachIfIdleLeavesOutLiveTransfersRepeatsAndAClosedRegistry) {
  JobRegistry registry;
  auto live = registry.enter("b");
  const std::vector<std::string_view> ids = {"a", "b", "c", "a"};
  auto leases = registry.enter_each_if_idle(ids);
  // There is one result per id in the order asked for, with an empty lease where nothing was
  // entered, so callers can match leases to ids by position.
  ASSERT_EQ(leases.size(), ids.size());
  EXPECT_TRUE(leases[0] && leases[0].job().transfer_id() == "a");
  EXPECT_FALSE(leases[1]);
  EXPECT_TRUE(leases[2] && leases[2].job().transfer_id() == "c");
  // The second "a" is refused because the first one in the same call already holds the place.
  EXPECT_FALSE(leases[3]);
  // Three places are held: the earlier lease for "b" and the new ones for "a" and "c".
  EXPECT_EQ(registry.live(), 3u);
  leases.clear();
  EXPECT_EQ(registry.live(), 1u);  // only "b"'s own job

  registry.shutdown();
  // After shutdown even the idle ids get empty leases. The earlier "b" lease is still held, so the
  // live count stays at 1.
  for (const JobLease& lease : registry.enter_each_if_idle(ids)) EXPECT_FALSE(lease);
  EXPECT_EQ(registry.live(), 1u);
}

TEST_F(TransferManagerTest, QueueStatusListsJobsAndTransfers) {
  auto empty = manager_->queue_status();
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->jobs.empty());
  EXPECT_TRUE(empty->transfers.empty());
  // The job and the transfer are saved without a link between them, and each must still show up in
  // its own list.
  seed("a");
  state::PersistedTransferJob job;
  job.id = "job-1";
  job.room_id = "room-1";
  job.label = "batch";
  ASSERT_TRUE(store_->save_transfer_job(job).has_value());
  auto status = manager_->queue_status();
  ASSERT_TRUE(status.has_value());
  ASSERT_EQ(status->jobs.size(), 1u);
  ASSERT_EQ(status->transfers.size(), 1u);
  EXPECT_EQ(status->transfers[0].id, "a");
}

// A pause is stored only when its job reaches a check, and a resume before then stores nothing:
// the listing names the pauses the engine holds, so a pause taken back shows as taken back.
TEST_F(TransferManagerTest, QueueStatusNamesThePausesTheEngineHolds) {
  for (const char* id : {"a", "b", "c"}) seed(id, PersistedTransferState::Running);
  ASSERT_TRUE(manager_->pause_transfer("c").has_value());
  ASSERT_TRUE(manager_->pause_transfer("a").has_value());
  ASSERT_TRUE(manager_->pause_transfer("b").has_value());
  ASSERT_TRUE(manager_->resume_transfer("b").has_value());
  auto status = manager_->queue_status();
  ASSERT_TRUE(status.has_value());
  // The ids come in sorted order, not in the order of pausing, which was "c" before "a". "b" is
  // absent because its resume took the pause back.
  EXPECT_EQ(status->pause_requested, (std::vector<std::string>{"a", "c"}));
  // The engine's pauses and the stored states are reported side by side: the rows still say
  // running while a pause is waiting for its job.
  for (const auto& t : status->transfers) EXPECT_EQ(t.state, PersistedTransferState::Running);

  ASSERT_TRUE(manager_->resume_transfer("a").has_value());
  ASSERT_TRUE(manager_->resume_transfer("c").has_value());
  status = manager_->queue_status();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->pause_requested.empty());
}

}  // namespace
}  // namespace lanternwick::transfer::testing

// The job guards: the scheduler slot, the offline and circuit waits and the pause checkpoint, and
// how a cancellation reaches a job waiting in each of them.

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/net/circuit_breaker.h"
#include "core/transfer/queue/job_guards.h"
#include "tests/transfer/claim_hook_store.h"
#include "tests/transfer/manager_fixture.h"

namespace lanternwick::transfer::testing {
namespace {

using state::PersistedTransferState;
using state::TransferKind;
using namespace std::chrono_literals;

std::string outcome(const Result<void>& r) { return r ? "ok" : r.error().display(); }

class JobGuardsTest : public ManagerTest {
 protected:
  // Submits a job whose body is `wait`, and whose outcome lands in results_[id].
  void submit(const std::string& id, std::function<Result<void>(JobContext&)> wait) {
    manager_->submit_job(id, TransferKind::Upload, slot(), [this, wait](JobContext& job) {
      const std::string text = outcome(wait(job));
      {
        std::lock_guard lock(mutex_);
        results_[job.transfer_id()] = text;
      }
      board_.mark(job.transfer_id(), "done");
    });
  }
  std::string result(const std::string& id) {
    std::lock_guard lock(mutex_);
    return results_.count(id) ? results_[id] : "(running)";
  }

  JobBoard board_;
  std::mutex mutex_;
  std::map<std::string, std::string> results_;  // guarded by mutex_
};

Result<void> take_slot_and_hold(JobContext& job, JobBoard& board) {
  auto permit = acquire_scheduler_slot(job);
  if (!permit) return fail(std::move(permit.error()));
  board.mark(job.transfer_id());
  board.hold(job.transfer_id(), job.stop_token());
  return {};
}

TEST_F(JobGuardsTest, ACancelledQueuedJobLeavesTheQueueAtOnce) {
  manager_->update_settings({5, 1, {}, {}});
  seed("busy", PersistedTransferState::Running);
  seed("queued");
  submit("busy", [this](JobContext& job) { return take_slot_and_hold(job, board_); });
  ASSERT_TRUE(board_.wait_marked(1));
  submit("queued", [this](JobContext& job) { return take_slot_and_hold(job, board_); });
  EXPECT_EQ(manager_->upload_gate().queued(), 1u);
  EXPECT_EQ(manager_->job_threads(), 1u);

  cancel("queued");
  ASSERT_TRUE(board_.wait_marked(1, "done"));
  EXPECT_EQ(result("queued"), "state error: transfer cancelled");
  EXPECT_EQ(load("queued").state, PersistedTransferState::Cancelled);
  EXPECT_EQ(manager_->upload_gate().queued(), 0u);
  EXPECT_EQ(manager_->upload_gate().active(), 1u) << "it never took the busy job's permit";
  ASSERT_TRUE(eventually([&] { return manager_->live_jobs("queued") == 0; }));
  EXPECT_EQ(manager_->queue_slots_available(), kQueueSlotCapacity - 1) << "its slot is back";

  // One cancelled before it is submitted skips the queue altogether.
  seed("late");
  ASSERT_TRUE(manager_->set_control("late", cancelled_control()).has_value());
  submit("late", [this](JobContext& job) { return take_slot_and_hold(job, board_); });
  ASSERT_TRUE(board_.wait_marked(2, "done"));
  EXPECT_EQ(result("late"), "state error: transfer cancelled");
  EXPECT_EQ(result("busy"), "(running)");
}

TEST_F(JobGuardsTest, TheOfflineWaitPausesResumesAndEndsOnCancel) {
  // A poll of an hour: only the network watch or the job's stop token can end these waits.
  auto timings = fast_timings();
  timings.offline_poll = std::chrono::hours(1);
  make_manager(timings);
  seed("back", PersistedTransferState::Queued);
  seed("gone", PersistedTransferState::Queued);
  net::set_network_state(network_, net::NetworkState::kOffline);
  for (const char* id : {"back", "gone"}) {
    submit(id, [](JobContext& job) {
      return wait_while_offline(job.manager(), job.transfer_id(), job.stop_token());
    });
  }
  for (const char* id : {"back", "gone"}) {
    ASSERT_TRUE(eventually([&] { return load(id).state == PersistedTransferState::Paused; }));
    EXPECT_EQ(load(id).error, "offline");
  }

  cancel("gone");
  ASSERT_TRUE(board_.wait_marked(1, "done"));
  EXPECT_EQ(result("gone"), "state error: transfer cancelled while offline");
  EXPECT_EQ(result("back"), "(running)");

  net::set_network_state(network_, net::NetworkState::kOnline);
  ASSERT_TRUE(board_.wait_marked(2, "done"));
  EXPECT_EQ(result("back"), "ok");
  EXPECT_EQ(load("back").state, PersistedTransferState::Running);
  EXPECT_EQ(load("back").error, std::nullopt);

  // Online from the start: nothing is written.
  const auto untouched = seed("online", PersistedTransferState::Queued);
  EXPECT_EQ(outcome(wait_while_offline(*manager_, "online")), "ok");
  EXPECT_EQ(load("online"), untouched);
}

TEST_F(JobGuardsTest, APausedJobEndsOnCancel) {
  seed("p", PersistedTransferState::Running);
  ASSERT_TRUE(manager_->pause_transfer("p").has_value());
  submit("p", [](JobContext& job) {
    auto control = wait_while_paused(job.manager(), job.transfer_id(), job.stop_token());
    return control ? Result<void>{} : fail(std::move(control.error()));
  });
  ASSERT_TRUE(wait_asleep(1));  // held on the fake clock, which never moves here
  EXPECT_EQ(load("p").state, PersistedTransferState::Paused);
  cancel("p");
  ASSERT_TRUE(board_.wait_marked(1, "done"));
  EXPECT_EQ(result("p"), "state error: transfer cancelled");
  EXPECT_EQ(load("p").state, PersistedTransferState::Cancelled);
  ASSERT_TRUE(eventually([&] { return manager_->live_jobs() == 0; }));
}

TEST_F(JobGuardsTest, TheCheckpointWritesPausedAndRunningOnceEach) {
  seed("t", PersistedTransferState::Running);
  ASSERT_TRUE(manager_->set_control("t", limited_control(777)).has_value());
  // Not paused: straight through, nothing written, the control answered.
  const auto before = load("t");
  auto through = wait_while_paused(*manager_, "t");
  ASSERT_TRUE(through.has_value());
  EXPECT_EQ(through->bandwidth_limit_bps, 777u);
  EXPECT_EQ(load("t"), before);

  ASSERT_TRUE(manager_->pause_transfer("t").has_value());
  auto checkpoint =
      std::async(std::launch::async, [&] { return wait_while_paused(*manager_, "t"); });
  ASSERT_TRUE(wait_asleep(1));
  const auto paused = load("t");
  EXPECT_EQ(paused.state, PersistedTransferState::Paused);
  EXPECT_EQ(paused.error, std::nullopt);
  for (int n = 2; n <= 5; ++n) {
    clock_->advance(manager_->timings().pause_poll);  // wall time moves with it
    ASSERT_TRUE(wait_asleep(n));
    EXPECT_EQ(load("t").updated_at, paused.updated_at) << "paused written again at look " << n;
  }
  ASSERT_TRUE(manager_->resume_transfer("t").has_value());
  clock_->advance(manager_->timings().pause_poll);
  auto control = checkpoint.get();
  ASSERT_TRUE(control.has_value()) << control.error().display();
  EXPECT_FALSE(control->paused);
  EXPECT_EQ(control->bandwidth_limit_bps, 777u);
  const auto running = load("t");
  EXPECT_EQ(running.state, PersistedTransferState::Running);
  EXPECT_NE(running.updated_at, paused.updated_at);
  EXPECT_EQ(manager_clock_->sleeps(), 5) << "no sleep after the resume was seen";
}

// Two range workers of one paused transfer leave the checkpoint on a resume; one's write of
// running is held in the store while a checkpoint saves bytes and the user pauses again, which
// the other worker meets at its next chunk. Whatever order the writes land in, the row must end
// as the control says (paused), with the checkpointed bytes.
TEST_F(JobGuardsTest, TheControlHasTheLastWordOverTheWorkersStateWrites) {
  auto hooked = std::make_shared<state::ClaimHookStore>(store_);
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;   // guarded by mutex: a running write is held
  bool released = false;  // guarded by mutex
  auto hold_first_running = [&](state::PersistedTransferState written) {
    if (written != PersistedTransferState::Running) return;
    std::unique_lock lock(mutex);
    if (released || holding) return;
    holding = true;
    changed.notify_all();
    changed.wait_for(lock, 30s, [&] { return released; });
  };
  hooked->before_save = [&](const state::PersistedTransfer& row) { hold_first_running(row.state); };
  hooked->before_state_save = [&](std::string_view, PersistedTransferState written) {
    hold_first_running(written);
  };
  TransferManagerOptions options;
  options.timings = fast_timings();
  options.timings.pause_poll = 2ms;  // real time: the manager runs on the system clock here
  TransferManager manager(*api_, hooked, {}, network_, std::move(options));
  seed("t", PersistedTransferState::Running);
  const auto checkpoint = [&] {
    return std::async(std::launch::async, [&] { return wait_while_paused(manager, "t"); });
  };

  ASSERT_TRUE(manager.pause_transfer("t").has_value());
  auto first = checkpoint();
  auto second = checkpoint();
  ASSERT_TRUE(eventually([&] { return load("t").state == PersistedTransferState::Paused; }));
  ASSERT_TRUE(manager.resume_transfer("t").has_value());
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return holding; }));
  }
  ASSERT_TRUE(store_->save_transfer_progress("t", 4242, "").has_value());
  ASSERT_TRUE(manager.pause_transfer("t").has_value());
  auto next_chunk = checkpoint();
  (void)eventually([&] { return load("t").state == PersistedTransferState::Paused; }, 500ms);
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  // The held write lands now, and every worker that saw the new pause marks it (one that slept
  // through the short resume simply stays in its checkpoint).
  const bool paused =
      eventually([&] { return load("t").state == PersistedTransferState::Paused; }, 2s);
  std::this_thread::sleep_for(100ms);  // a late write would land now
  const auto row = load("t");
  EXPECT_TRUE(paused);
  EXPECT_EQ(row.state, PersistedTransferState::Paused);
  EXPECT_EQ(row.transferred_bytes, 4242u);

  ASSERT_TRUE(manager.resume_transfer("t").has_value());
  for (auto* worker : {&first, &second, &next_chunk}) {
    EXPECT_EQ(worker->wait_for(30s), std::future_status::ready);
  }
  manager.shutdown();
}

TEST_F(JobGuardsTest, TheCircuitWaitMovesTheBreakerToHalfOpenAfterTheCooldown) {
  net::CircuitBreaker& breaker = api_->breaker();
  for (int i = 0; i < 5; ++i) breaker.record_circuit_failure();
  ASSERT_EQ(breaker.circuit_state(), net::CircuitState::kOpen);
  seed("c", PersistedTransferState::Running);
  seed("x", PersistedTransferState::Running);
  auto waiting = std::async(std::launch::async,
                            [&] { return outcome(wait_while_circuit_open(*manager_, "c")); });
  submit("x", [](JobContext& job) {
    return wait_while_circuit_open(job.manager(), job.transfer_id(), job.stop_token());
  });
  for (const char* id : {"c", "x"}) {
    ASSERT_TRUE(eventually([&] { return load(id).state == PersistedTransferState::Paused; }));
    EXPECT_EQ(load(id).error, "circuit open");
  }
  cancel("x");
  ASSERT_TRUE(board_.wait_marked(1, "done"));
  EXPECT_EQ(result("x"), "state error: transfer cancelled while circuit open");

  clock_->advance(std::chrono::seconds(59));
  // Several one-tick rounds (5 ms here) pass before the cool-down is over; none may end it early.
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_EQ(breaker.circuit_state(), net::CircuitState::kOpen);
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  clock_->advance(std::chrono::seconds(1));
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), "ok");
  EXPECT_EQ(breaker.circuit_state(), net::CircuitState::kHalfOpen);
  EXPECT_EQ(breaker.failure_count(), 0u);
  EXPECT_EQ(breaker.opened_at(), std::nullopt);
  EXPECT_EQ(load("c").state, PersistedTransferState::Running);
  EXPECT_EQ(load("c").error, std::nullopt);
}

}  // namespace
}  // namespace lanternwick::transfer::testing

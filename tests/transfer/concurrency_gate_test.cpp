// The scheduler gates as dispatchers: FIFO admission, a queued job without a thread, and limit
// changes while jobs run.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/transfer/queue/concurrency_gate.h"
#include "core/transfer/queue/job_guards.h"
#include "tests/transfer/manager_fixture.h"

namespace lanternwick::transfer::testing {
namespace {

using state::TransferKind;

// The first test drives a ConcurrencyGate directly on one thread: enqueue() takes a callback that
// receives a permit once a slot is free, and a permit occupies its slot until it is released or
// destroyed. The GateUnderLoadTest cases go through the manager, where jobs take their slots on
// other threads and report to board_. Those tests therefore wait with wait_marked() or
// eventually() before they read the gate's counters.
TEST(ConcurrencyGate, AdmitsInOrderAndNeverLetsATryJumpTheQueue) {
  ConcurrencyGate gate(0);
  EXPECT_EQ(gate.limit(), 1u) << "a limit of 0 gives 1";
  auto first = gate.try_acquire();
  ASSERT_TRUE(first.has_value());
  std::vector<int> admitted;
  std::vector<ConcurrencyPermit> permits;
  std::vector<ConcurrencyGate::Ticket> tickets;
  for (int i = 0; i < 3; ++i) {
    auto t = gate.enqueue([&, i](ConcurrencyPermit p) {
      admitted.push_back(i);
      permits.push_back(std::move(p));
    });
    ASSERT_TRUE(t.has_value());
    tickets.push_back(*t);
  }
  EXPECT_EQ(gate.queued(), 3u);
  EXPECT_FALSE(gate.try_acquire().has_value());
  EXPECT_TRUE(gate.withdraw(tickets[1]).has_value());
  EXPECT_FALSE(gate.withdraw(tickets[1]).has_value()) << "withdrawn once only";
  first->release();
  EXPECT_EQ(admitted, std::vector<int>{0});
  gate.set_limit(100);
  EXPECT_EQ(gate.limit(), 64u);
  EXPECT_EQ(admitted, (std::vector<int>{0, 2}));
  EXPECT_EQ(gate.active(), 2u);
  EXPECT_FALSE(gate.withdraw(tickets[0]).has_value()) << "already admitted";
  permits.clear();
  EXPECT_EQ(gate.active(), 0u);
  EXPECT_TRUE(gate.close().empty());
  EXPECT_FALSE(gate.enqueue([](ConcurrencyPermit) {}).has_value()) << "closed";
}

class GateUnderLoadTest : public ManagerTest {
 protected:
  // A job that takes its slot, says so, and runs until the test lets it go.
  void submit(const std::string& id, TransferKind direction) {
    manager_->submit_job(id, direction, slot(), [this](JobContext& job) {
      // The permit lives until the lambda returns, so "ended" is marked while the slot is still
      // taken. A test that needs the slot free must poll gate.active() instead of waiting for that
      // mark.
      auto permit = acquire_scheduler_slot(job);
      if (!permit) {
        board_.mark(job.transfer_id(), "refused");
        return;
      }
      board_.mark(job.transfer_id());
      // The stop token lets a held job end even when the test never releases it.
      board_.hold(job.transfer_id(), job.stop_token());
      board_.mark(job.transfer_id(), "ended");
    });
  }

  JobBoard board_;
};

TEST_F(GateUnderLoadTest, LoweringTheLimitStopsNoRunningJob) {
  ConcurrencyGate& gate = manager_->download_gate();
  // Six jobs against a limit of five leave exactly one, d6, in the queue.
  for (int i = 1; i <= 6; ++i) submit("d" + std::to_string(i), TransferKind::Download);
  ASSERT_TRUE(board_.wait_marked(5));
  EXPECT_EQ(gate.active(), 5u);
  EXPECT_EQ(gate.queued(), 1u);
  EXPECT_EQ(manager_->live_jobs(), 6u);
  EXPECT_EQ(manager_->job_threads(), 5u) << "a queued job has no thread";

  // The first number is the download limit and the second the upload limit.
  manager_->update_settings({2, 3, {}, {}});
  EXPECT_EQ(gate.limit(), 2u);
  EXPECT_EQ(gate.active(), 5u) << "no permit is taken back";
  EXPECT_EQ(board_.count("ended"), 0u);

  // Active jobs fall from 5 to 4, 3 and 2. Even at 2 the gate is full under the new limit, so d6
  // stays queued through all three ends.
  for (int i = 1; i <= 3; ++i) {
    board_.release("d" + std::to_string(i));
    ASSERT_TRUE(eventually([&] { return gate.active() == static_cast<std::uint32_t>(5 - i); }));
    EXPECT_EQ(board_.count(), 5u) << "still over the new limit after " << i << " ended";
    EXPECT_EQ(gate.queued(), 1u);
  }
  board_.release("d4");
  ASSERT_TRUE(board_.wait_marked(6)) << "the fourth end brings the gate below the limit";
  EXPECT_TRUE(board_.marked().count("d6"));
  // The end of d4 left one active job, and d6 took the free slot, which makes two again.
  EXPECT_EQ(gate.active(), 2u);
  for (auto id : {"d5", "d6"}) board_.release(id);
  // Job threads finish on their own time, so the counters below are read only once no job is live.
  ASSERT_TRUE(eventually([&] { return manager_->live_jobs() == 0; }));
  EXPECT_EQ(gate.active(), 0u);
  EXPECT_EQ(manager_->queue_slots_available(), kQueueSlotCapacity) << "every slot given back";
}

TEST_F(GateUnderLoadTest, RaisingTheLimitStartsQueuedJobsAtOnce) {
  // Set before any submit, so u1 alone gets in and the other three queue behind it.
  manager_->update_settings({5, 1, {}, {}});
  ConcurrencyGate& gate = manager_->upload_gate();
  for (int i = 1; i <= 4; ++i) submit("u" + std::to_string(i), TransferKind::Upload);
  ASSERT_TRUE(board_.wait_marked(1));
  EXPECT_EQ(gate.queued(), 3u);

  manager_->update_settings({5, 3, {}, {}});
  ASSERT_TRUE(board_.wait_marked(3));
  // A set, because the admitted jobs mark the board from their own threads and the order of those
  // marks is not fixed.
  EXPECT_EQ(board_.marked(), (std::set<std::string>{"u1", "u2", "u3"})) << "first in, first out";
  EXPECT_EQ(gate.active(), 3u);
  EXPECT_EQ(gate.queued(), 1u);
  EXPECT_EQ(manager_->job_threads(), 3u);
}

}  // namespace
}  // namespace lanternwick::transfer::testing

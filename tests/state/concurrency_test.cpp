// The store shared between threads: racing claims, interleaved writers, and the poisoned lock.

#include <latch>
#include <stdexcept>
#include <thread>

#include "tests/state/store_fixture.h"

namespace lanternwick::state {
namespace {

using testing::sample_transfer;

class ConcurrencyTest : public testing::StoreTest {};

// Each round saves a fresh failed transfer and lets eight threads claim it at once. The claim must
// test and change the row as one step: if two threads could both see it as failed, a round would
// count two winners.
TEST_F(ConcurrencyTest, RacingClaimsOfOneFailedTransferHaveExactlyOneWinner) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  std::shared_ptr<TransferStore> shared = store_;
  for (int round = 0; round < kRounds; ++round) {
    const std::string id = "race-" + std::to_string(round);
    ASSERT_TRUE(
        shared->save_transfer(sample_transfer(id, PersistedTransferState::Failed)).has_value());

    // The latch, the outcome slots and the id are captured by reference, which holds because all
    // threads are joined before the round ends. The index is captured by value since the loop
    // keeps changing it.
    std::latch start(kThreads);
    std::vector<int> outcome(kThreads, -1);  // one slot per thread: no shared writes
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        // No thread goes on until all eight have arrived, so the claims overlap instead of
        // following the order in which threads were created.
        start.arrive_and_wait();
        auto claimed = shared->claim_transfer_retry(id);
        // 1 means the claim was won, 0 that it was refused, 2 that the store returned an error.
        // The counts below need one 1 and seven 0s, so a single error fails the round too.
        outcome[i] = claimed.has_value() ? (*claimed ? 1 : 0) : 2;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::count(outcome.begin(), outcome.end(), 1), 1) << id;
    EXPECT_EQ(std::count(outcome.begin(), outcome.end(), 0), kThreads - 1) << id;
  }
}

// Four threads save 25 transfers each, listing after every save so that reads fall between the
// writes of others.
TEST_F(ConcurrencyTest, SavesFromManyThreadsAreAllKept) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 25;
  std::shared_ptr<TransferStore> shared = store_;
  std::vector<std::thread> threads;
  // Threads only count failures in their own slot; the assertions run on the main thread after the
  // joins.
  std::vector<int> failures(kThreads, 0);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < kPerThread; ++k) {
        // The thread number in the id, as in "3-24", keeps all 100 ids distinct, so no save
        // replaces another and the final list must hold 4 * 25 rows.
        const std::string id = std::to_string(i) + "-" + std::to_string(k);
        if (!shared->save_transfer(sample_transfer(id)).has_value()) ++failures[i];
        if (!shared->list_transfers().has_value()) ++failures[i];
      }
    });
  }
  for (auto& t : threads) t.join();
  // Counts the threads that had no failure, which must be all four.
  EXPECT_EQ(std::count(failures.begin(), failures.end(), 0), kThreads);
  EXPECT_EQ(shared->list_transfers().value().size(),
            static_cast<std::size_t>(kThreads * kPerThread));
}

TEST_F(ConcurrencyTest, AnOperationAbortedUnderTheLockPoisonsEveryLaterOne) {
  ASSERT_TRUE(store_->save_transfer(sample_transfer("t")).has_value());
  // The exception leaves the callback while the store holds its lock. It reaches the caller
  // unchanged, and from then on the store refuses work, as the aborted operation may have left
  // things half done.
  EXPECT_THROW(store_->with_connection_for_testing(
                   [](sqlite3*) { throw std::runtime_error("aborted mid-operation"); }),
               std::runtime_error);

  const std::string poisoned = "state sqlite mutex poisoned";
  // The transfer "t" is stored, while "j", "w" and "c" never were. Both get the same answer,
  // because the lock is checked before a lookup could find a row or report it absent.
  EXPECT_EQ(store_->load_transfer("t").error().message(), poisoned);
  EXPECT_EQ(store_->list_transfers().error().message(), poisoned);
  EXPECT_EQ(store_->save_transfer(sample_transfer("u")).error().message(), poisoned);
  EXPECT_EQ(store_->claim_transfer_retry("t").error().message(), poisoned);
  EXPECT_EQ(store_->delete_transfer("t").error().message(), poisoned);
  EXPECT_EQ(store_->save_transfer_job(testing::sample_job("j")).error().message(), poisoned);
  EXPECT_EQ(store_->list_transfer_jobs().error().message(), poisoned);
  EXPECT_EQ(store_->load_transfer_job("j").error().message(), poisoned);
  EXPECT_EQ(store_->delete_transfer_job("j").error().message(), poisoned);
  EXPECT_EQ(store_->transfers_in_range({}, {}).error().message(), poisoned);
  EXPECT_EQ(store_->record_transfer_error({}).error().message(), poisoned);
  EXPECT_EQ(store_->errors_for_transfer("t").error().message(), poisoned);
  EXPECT_EQ(store_
                ->record_transfer_event("t", TransferKind::Upload, TransferEventType::Started, 0,
                                        std::nullopt)
                .error()
                .message(),
            poisoned);
  EXPECT_EQ(store_->events_for_transfer("t").error().message(), poisoned);
  EXPECT_EQ(store_->daily_bandwidth(1).error().message(), poisoned);
  EXPECT_EQ(store_->save_watch_target({}).error().message(), poisoned);
  EXPECT_EQ(store_->load_watch_target("w").error().message(), poisoned);
  EXPECT_EQ(store_->list_watch_targets().error().message(), poisoned);
  EXPECT_EQ(store_->delete_watch_target("w").error().message(), poisoned);
  EXPECT_EQ(store_->upsert_sync_state({}).error().message(), poisoned);
  // One default row is needed here, since an empty list returns before the lock is reached.
  EXPECT_EQ(store_->bulk_upsert_sync_state({SyncStateRow{}}).error().message(), poisoned);
  EXPECT_TRUE(
      store_->bulk_upsert_sync_state({}).has_value());  // touches nothing, not even the lock
  EXPECT_EQ(store_->list_sync_state("w").error().message(), poisoned);
  EXPECT_EQ(store_->delete_sync_state("w", "p").error().message(), poisoned);
  EXPECT_EQ(store_->delete_sync_state_for_watch("w").error().message(), poisoned);
  EXPECT_EQ(store_->count_sync_state("w").error().message(), poisoned);
  // Maintenance reports the same condition with a text of its own.
  EXPECT_EQ(store_->run_maintenance().error().message(), "sqlite lock poisoned");
  EXPECT_EQ(store_->insert_sync_conflict({}).error().message(), poisoned);
  EXPECT_EQ(store_->list_conflicts(std::nullopt).error().message(), poisoned);
  EXPECT_EQ(store_->mark_conflict_resolved("c").error().message(), poisoned);
  EXPECT_EQ(store_->delete_conflicts_for_watch("w").error().message(), poisoned);
  EXPECT_EQ(store_->count_pending_conflicts("w").error().message(), poisoned);
}

}  // namespace
}  // namespace lanternwick::state

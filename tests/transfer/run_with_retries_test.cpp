// The job-level attempt loop: how many tries and delays, what each failure leaves in the store and
// the log, and a cancellation that arrives during a backoff.

#include "core/transfer/queue/run_with_retries.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>

#include "core/transfer/queue/job_guards.h"
#include "tests/support/log_capture.h"
#include "tests/transfer/manager_fixture.h"

namespace lanternwick::transfer::testing {
namespace {

using namespace std::chrono_literals;
using state::PersistedTransferState;

// Drives run_with_retries directly, without a submitted job, against the fixture's manager and
// fake clock. The loop runs on a second thread because its backoffs sleep until this thread moves
// the clock.
class RunWithRetriesTest : public ManagerTest {
 protected:
  // Runs the loop on its own thread, moving the fake clock through every backoff; answers the
  // loop's result and notes each attempt number. run_failing's step always fails with `error`.
  Result<int> run_failing(const std::string& id, CoreError error) {
    // The lambda may refer to the local error because run_steps does not return before the loop
    // has ended. Each attempt fails with a fresh copy of it.
    return run_steps(id, [&](std::uint32_t) -> Result<int> { return fail(error); });
  }
  Result<int> run_steps(const std::string& id, std::function<Result<int>(std::uint32_t)> step) {
    auto loop = std::async(std::launch::async, [&] {
      // The empty braces make a stop token that can never be stopped, so the loop ends by success,
      // a fatal error or running out of attempts.
      return run_with_retries(*manager_, id, {}, [&](std::uint32_t attempt) -> Result<int> {
        attempts_.push_back(attempt);
        return step(attempt);
      });
    });
    // The 1 ms wait paces the polling in real time. Advancing by 30 s covers the largest delay the
    // transfer policy can draw, so one step ends whichever backoff is in progress.
    while (loop.wait_for(1ms) != std::future_status::ready) {
      // A backoff in progress: the loop's only sleep on the manager's clock.
      if (clock_->sleepers() == 1) clock_->advance(30s);
    }
    return loop.get();
  }

  lanternwick::testing::LogCapture log_;
  std::vector<std::uint32_t> attempts_;  // written by the loop's thread, read after it ends
};

TEST_F(RunWithRetriesTest, ARetryableFailureIsTriedEightTimesWithSevenDelays) {
  seed("t", PersistedTransferState::Running);
  auto result = run_failing("t", CoreError::network("connection reset"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "network error: connection reset");
  // Attempts are numbered from 1, and the eighth failure is returned to the caller unchanged
  // instead of being followed by another delay.
  EXPECT_EQ(attempts_, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));

  EXPECT_EQ(log_.lines_with("transfer attempt failed").size(), 8u);
  const auto retries = log_.lines_with("scheduling retry");
  ASSERT_EQ(retries.size(), 7u) << "no delay after the eighth";
  EXPECT_NE(retries[0].find("zididedira_zeri_dedi::transfer"), std::string::npos) << retries[0];
  EXPECT_NE(retries[0].find("delay_ms="), std::string::npos) << retries[0];
  const auto failed = log_.lines_with("transfer attempt failed");
  EXPECT_NE(failed[0].find("kind=network"), std::string::npos) << failed[0];
  EXPECT_NE(failed[0].find("class=Retryable"), std::string::npos) << failed[0];

  // The error history grows by one record per failed attempt, while the row checked below holds
  // just the latest error and the count.
  const auto records = errors("t");
  ASSERT_EQ(records.size(), 8u);
  for (std::uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(records[i].attempt, i + 1);
    EXPECT_EQ(records[i].error_kind, "network");
    EXPECT_EQ(records[i].http_status, std::nullopt);
    EXPECT_EQ(records[i].message, "network error: connection reset");
  }
  const auto row = load("t");
  EXPECT_EQ(row.state, PersistedTransferState::Running) << "bookkeeping leaves the state";
  EXPECT_EQ(row.attempts, 8u);
  EXPECT_EQ(row.error, "network error: connection reset");
  ASSERT_TRUE(row.last_retry_at.has_value());
  // Both times come from the same write, so the last retry time equals the row's update time
  // exactly.
  EXPECT_EQ(*row.last_retry_at, row.updated_at);
}

TEST_F(RunWithRetriesTest, AFatalFailureIsTriedOnce) {
  seed("t", PersistedTransferState::Running);
  auto result = run_failing("t", CoreError::unauthorized());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is(ErrorKind::Unauthorized));
  EXPECT_EQ(attempts_, std::vector<std::uint32_t>{1});
  EXPECT_TRUE(log_.lines_with("scheduling retry").empty());
  // at(0) throws when no line was logged, which fails the test instead of reading past the end of
  // an empty list.
  EXPECT_NE(log_.lines_with("transfer attempt failed").at(0).find("class=Fatal"),
            std::string::npos);
  const auto records = errors("t");
  ASSERT_EQ(records.size(), 1u);
  // The unauthorized error has no status argument, so the 401 in the record is derived from its
  // kind, as 429 is for a rate limit.
  EXPECT_EQ(records[0].http_status, 401);
  EXPECT_EQ(records[0].error_kind, "unauthorized");
  EXPECT_EQ(records[0].message, "authentication required");
}

TEST_F(RunWithRetriesTest, FailureRecordsCarryTheStatusOfTheirKind) {
  // No row at all: the records are written all the same, and a later success ends the loop.
  auto result = run_steps("no-row", [](std::uint32_t attempt) -> Result<int> {
    if (attempt == 1) return fail(CoreError::server(503, "busy"));
    if (attempt == 2) return fail(CoreError::rate_limited());
    return 7;
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 7);
  const auto records = errors("no-row");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].attempt, 1u);
  EXPECT_EQ(records[0].http_status, 503);
  EXPECT_EQ(records[0].error_kind, "server");
  EXPECT_EQ(records[0].message, "server error 503: busy");
  EXPECT_EQ(records[1].attempt, 2u);
  EXPECT_EQ(records[1].http_status, 429);
  EXPECT_EQ(records[1].error_kind, "rate_limited");
  EXPECT_EQ(records[1].message, "rate limited");
}

TEST_F(RunWithRetriesTest, ACancelDuringABackoffEndsTheLoopAtOnce) {
  seed("t", PersistedTransferState::Running);
  // Written on the job's thread and polled from the test's thread, hence atomic.
  std::atomic<std::uint32_t> last_attempt{0};
  std::promise<std::string> ended;
  manager_->submit_job("t", state::TransferKind::Download, slot(), [&](JobContext& job) {
    auto r = run_with_retries(job.manager(), job.transfer_id(), job.stop_token(),
                              [&](std::uint32_t attempt) -> Result<int> {
                                last_attempt = attempt;
                                return fail(CoreError::timeout("stalled"));
                              });
    ended.set_value(r ? "ok" : r.error().display());
  });
  auto outcome = ended.get_future();
  // Through six backoffs, up to the seventh: a draw from 0 to 30 s.
  ASSERT_TRUE(eventually([&] {
    // Stops advancing the clock once the seventh attempt has begun. Its backoff must stay asleep,
    // since it is the one the cancel has to interrupt.
    if (last_attempt.load() >= 7) return true;
    if (clock_->sleepers() == 1) clock_->advance(30s);
    return false;
  }));
  // The attempt number is set before the failure is handled, so the seventh sleep may not have
  // begun yet. This waits until it has, or until the loop has ended early.
  ASSERT_TRUE(eventually([&] {
    return clock_->sleepers() == 1 || outcome.wait_for(0s) == std::future_status::ready;
  }));
  ASSERT_EQ(outcome.wait_for(0s), std::future_status::timeout)
      << "the seventh delay was drawn as 0 (a 1 in 30001 chance)";
  // The clock is not moved again, so a loop that ends after this was woken by the cancel and not
  // by its delay running out.
  cancel("t");
  ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(outcome.get(), "state error: transfer cancelled");
  EXPECT_EQ(load("t").state, PersistedTransferState::Cancelled);
  EXPECT_EQ(errors("t").size(), 7u) << "the cancel itself is not an attempt failure";
  // The job outlives its body by a moment, so the slot count is read after the manager reports no
  // live job.
  ASSERT_TRUE(eventually([&] { return manager_->live_jobs() == 0; }));
  EXPECT_EQ(manager_->queue_slots_available(), kQueueSlotCapacity);
}

}  // namespace
}  // namespace lanternwick::transfer::testing

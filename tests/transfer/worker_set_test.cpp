// The worker set of one job: outcomes, a thrown exception as the worker's error, abort, and every
// thread joined.

#include "core/transfer/queue/worker_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

namespace lanternwick::transfer {
namespace {

using namespace std::chrono_literals;

// Waits for its stop token (real time, bounded so a broken abort fails instead of hanging).
Result<int> wait_for_stop(std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // Nothing notifies this local condition variable and the predicate is false, so the wait returns
  // false both on a stop and after 10 s. The stop check then tells them apart: an abort gives the
  // error, a timeout gives 0, which the callers' assertions do not accept.
  if (!cv.wait_for(lock, stop, 10s, [] { return false; }) && stop.stop_requested()) {
    return fail(CoreError::state("aborted"));
  }
  return 0;
}

TEST(WorkerSet, AnExceptionBecomesThatWorkersErrorAndAbortStopsTheRest) {
  std::atomic<int> alive{0};
  WorkerSet<int> set;
  for (int i = 0; i < 3; ++i) {
    set.spawn([&](std::stop_token stop) {
      ++alive;
      auto r = wait_for_stop(stop);
      // Runs only after the wait has ended, so a zero count after join_all shows that no body is
      // still in progress.
      --alive;
      return r;
    });
  }
  // The three workers above block until they are stopped, so this one, with index 3, is the only
  // one that can finish first.
  const auto thrower = set.spawn(
      [](std::stop_token) -> Result<int> { throw std::runtime_error("part buffer exploded"); });
  auto first = set.wait_any();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->index, thrower);
  ASSERT_FALSE(first->result.has_value());
  EXPECT_EQ(first->result.error().display(), "state error: task panicked: part buffer exploded");
  EXPECT_EQ(first->join_error, "task panicked: part buffer exploded");

  // Must come before join_all, which would otherwise sit out the full 10 s waits and collect zeros
  // instead of errors.
  set.abort_all();
  auto rest = set.join_all();
  EXPECT_EQ(alive.load(), 0);
  EXPECT_EQ(set.running(), 0u);
  EXPECT_EQ(set.pending(), 0u);
  // wait_any has already handed out the thrower's outcome, so three of the four remain.
  ASSERT_EQ(rest.size(), 3u);
  std::set<std::size_t> indices;
  for (const auto& o : rest) {
    indices.insert(o.index);
    ASSERT_FALSE(o.result.has_value());
    EXPECT_EQ(o.result.error().display(), "state error: aborted");
    // An aborted worker returns its error normally; join_error is filled only when the body did
    // not return.
    EXPECT_FALSE(o.join_error.has_value());
  }
  EXPECT_EQ(indices, (std::set<std::size_t>{0, 1, 2}));
  EXPECT_FALSE(set.wait_any().has_value()) << "everything collected";

  // Spawned after the abort: starts stopped.
  set.spawn([](std::stop_token stop) -> Result<int> { return stop.stop_requested() ? 1 : 0; });
  auto late = set.join_all();
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(*late[0].result, 1);
}

TEST(WorkerSet, AThreadThatCannotStartIsAFinishedFailedWorkerNeverWaitedFor) {
  int starts = 0;
  WorkerSet<int> set({}, [&](std::function<void()> run) {
    // Throws the exception type std::thread uses when the system cannot create a thread. The
    // second body never runs, so its value 2 can never appear.
    if (++starts == 2) throw std::system_error(EAGAIN, std::generic_category(), "thread");
    return std::thread(std::move(run));
  });
  set.spawn([](std::stop_token) -> Result<int> { return 1; });
  const auto refused = set.spawn([](std::stop_token) -> Result<int> { return 2; });
  // Outcomes may arrive in either order, so each error is filed under its worker's index.
  std::vector<std::optional<std::string>> join_errors(2);
  for (int i = 0; i < 2; ++i) {
    auto outcome = set.wait_any({}, std::chrono::steady_clock::now() + 10s);
    ASSERT_TRUE(outcome.has_value()) << "a refused thread must not be waited for";
    join_errors[outcome->index] = outcome->join_error;
    if (outcome->index == refused) {
      ASSERT_FALSE(outcome->result.has_value());
      EXPECT_EQ(outcome->result.error().message(), *outcome->join_error);
    }
  }
  EXPECT_EQ(join_errors[0], std::nullopt);
  ASSERT_TRUE(join_errors[1].has_value());
  // Only the prefix is compared, because the system's error text after it differs between
  // platforms.
  EXPECT_TRUE(join_errors[1]->starts_with("task panicked: could not start worker thread: "))
      << *join_errors[1];
  EXPECT_EQ(set.running(), 0u);
  EXPECT_EQ(set.pending(), 0u);
  EXPECT_FALSE(set.wait_any().has_value());
}

TEST(WorkerSet, TheParentTokenStopsTheWorkersAndTheDestructorJoinsThem) {
  // Both locals stand outside the inner scope because the workers use the counter until the set's
  // destructor has joined them.
  std::stop_source job;
  std::atomic<int> finished{0};
  {
    WorkerSet<int> set(job.get_token());
    for (int i = 0; i < 4; ++i) {
      set.spawn([&](std::stop_token stop) {
        auto r = wait_for_stop(stop);
        ++finished;
        return r;
      });
    }
    // The only worker that ends without a stop, so the next wait_any must return its 42.
    set.spawn([](std::stop_token) -> Result<int> { return 42; });
    auto done = set.wait_any();
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(*done->result, 42);
    job.request_stop();  // the job was cancelled
    EXPECT_TRUE(set.aborted());
    // Leaving the scope joins the remaining workers without anyone collecting them.
  }
  EXPECT_EQ(finished.load(), 4);
}

TEST(WorkerSet, WaitAnyGivesUpOnItsOwnStopOrDeadline) {
  WorkerSet<int> set;
  set.spawn([](std::stop_token stop) { return wait_for_stop(stop); });
  // An empty stop token can never be stopped, so only the 5 ms deadline can end this wait.
  EXPECT_FALSE(set.wait_any({}, std::chrono::steady_clock::now() + 5ms).has_value());
  std::stop_source caller;
  caller.request_stop();
  EXPECT_FALSE(set.wait_any(caller.get_token()).has_value());
  // The caller's token ends only the caller's wait; the worker has its own token and keeps
  // running.
  EXPECT_EQ(set.running(), 1u);
  EXPECT_FALSE(set.try_collect().has_value());
}

}  // namespace
}  // namespace lanternwick::transfer

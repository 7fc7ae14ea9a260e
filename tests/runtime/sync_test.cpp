/*
 * Checks the blocking primitives under contention, stop requests and exceptions. Waits take a stop
 * token, and an empty token means the wait cannot be stopped. Most tests park a thread through
 * std::async and then release it from the test thread, reading the outcome from the future.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "core/runtime/cancellable_mutex.h"
#include "core/runtime/clock.h"
#include "core/runtime/poisonable_mutex.h"
#include "core/runtime/task_pool.h"

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

TEST(CancellableMutex, WaiterLeavesAtOnceOnStopAndNextWaiterGetsTheLock) {
  CancellableMutex mutex;
  auto held = mutex.lock({});
  ASSERT_TRUE(held.has_value());

  std::stop_source stop;
  auto giving_up =
      std::async(std::launch::async, [&] { return mutex.lock(stop.get_token()).has_value(); });
  // This waiter has an empty token, so only the release of the held lock lets it finish.
  auto patient = std::async(std::launch::async, [&] { return mutex.lock({}).has_value(); });
  stop.request_stop();
  EXPECT_FALSE(giving_up.get());  // returned while the lock is still held
  EXPECT_FALSE(mutex.try_lock().has_value());
  held.reset();
  EXPECT_TRUE(patient.get());
}

TEST(PoisonableMutex, ExceptionThroughLockedSectionPoisons) {
  PoisonableMutex mutex;
  {
    auto g = mutex.lock();
    ASSERT_TRUE(g.has_value());
  }
  EXPECT_FALSE(mutex.poisoned());
  // The guard is destroyed while the exception unwinds, and that poisons the mutex. The normal
  // scope exit above did not. Once poisoned, lock() returns no guard.
  try {
    auto g = mutex.lock();
    throw std::runtime_error("half-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(mutex.poisoned());
  EXPECT_FALSE(mutex.lock().has_value());
}

TEST(SleepFor, ReturnsEarlyOnStopAndRunsOutOtherwise) {
  std::stop_source stop;
  auto sleeper = std::async(std::launch::async, [&] { return sleep_for(stop.get_token(), 1h); });
  stop.request_stop();
  EXPECT_FALSE(sleeper.get());
  EXPECT_TRUE(sleep_for({}, 1ms));
  std::stop_source already;
  already.request_stop();
  // A stop already requested wins even when there is no time left to sleep.
  EXPECT_FALSE(sleep_for(already.get_token(), 0ms));
}

TEST(FakeClock, SleepersWakeOnlyWhenTimeIsAdvancedPastTheirDeadline) {
  FakeClock clock;
  const auto start = clock.steady_now();
  auto sleeper = std::async(std::launch::async, [&] { return clock.sleep_for({}, 10s); });
  // The sleeper must be registered before time moves. If it started after the advance, its
  // deadline would be counted from the later time and 9s + 1s would not reach it.
  clock.wait_for_sleepers(1);
  clock.advance(9s);
  EXPECT_EQ(sleeper.wait_for(5ms), std::future_status::timeout);
  clock.advance(1s);
  EXPECT_TRUE(sleeper.get());
  EXPECT_EQ(clock.steady_now() - start, 10s);

  std::stop_source stop;
  auto stopped =
      std::async(std::launch::async, [&] { return clock.sleep_for(stop.get_token(), 1s); });
  clock.wait_for_sleepers(1);
  stop.request_stop();
  EXPECT_FALSE(stopped.get());
}

TEST(TaskPool, ShutdownStopsAndJoinsTasksAndExceptionsStayInTheTask) {
  TaskPool pool;
  std::atomic<int> finished{0};
  for (int i = 0; i < 3; ++i) {
    pool.spawn("waiter", [&](std::stop_token stop) {
      sleep_for(stop, 1h);
      ++finished;
    });
  }
  pool.spawn("thrower", [](std::stop_token) { throw std::runtime_error("boom"); });
  // Shutdown requests stop, so the hour-long sleeps return early and each waiter still counts
  // itself before it is joined. The thrower's exception does not come out of this call.
  pool.shutdown();
  EXPECT_EQ(finished.load(), 3);
  EXPECT_EQ(pool.running(), 0u);
}

TEST(BlockingPool, RunsWorkAndCarriesResultsAndExceptions) {
  BlockingPool pool(2);
  auto a = pool.submit([] { return 6 * 7; });
  // Unlike a TaskPool task, submitted work hands its exception to the future, and get() rethrows
  // it.
  auto b = pool.submit([]() -> int { throw std::runtime_error("bad"); });
  EXPECT_EQ(a.get(), 42);
  EXPECT_THROW(b.get(), std::runtime_error);
}

}  // namespace
}  // namespace lanternwick

/*
 * Checks a value holder whose receivers wait for a new version rather than for a notification.
 * Each receiver remembers the version it last saw, so a change made before the wait begins still
 * counts. Waits end with a status that tells change, timeout, stop and close apart.
 */
#include "core/runtime/watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

TEST(Watch, WaiterWakesOnChangeButNotOnSameValueSet) {
  Watch<int> watch(1);
  auto rx = watch.subscribe();
  std::stop_source stop;

  EXPECT_FALSE(watch.set(1));  // same value: no new version
  EXPECT_EQ(rx.wait_changed(stop.get_token(), std::chrono::steady_clock::now() + 20ms),
            WaitStatus::kTimedOut);

  auto waiter = std::async(std::launch::async, [&] { return rx.wait_changed(stop.get_token()); });
  // The result is the same whether this runs before or after the waiter blocks, because the
  // receiver compares versions.
  EXPECT_TRUE(watch.set(2));
  EXPECT_EQ(waiter.get(), WaitStatus::kChanged);
  EXPECT_EQ(rx.get(), 2);
  // A wait that returns kChanged also marks the new version as seen.
  EXPECT_FALSE(rx.has_changed());
}

TEST(Watch, ChangeBeforeTheWaitIsNotMissed) {
  Watch<int> watch(0);
  auto rx = watch.subscribe();
  watch.set(5);
  EXPECT_EQ(rx.wait_changed(std::stop_token{}), WaitStatus::kChanged);
  EXPECT_EQ(rx.get(), 5);
}

TEST(Watch, CloseAndStopWakeWaiters) {
  Watch<int> watch(0);
  auto rx1 = watch.subscribe();
  auto rx2 = watch.subscribe();
  std::stop_source stop;
  auto stopped = std::async(std::launch::async, [&] { return rx1.wait_changed(stop.get_token()); });
  stop.request_stop();
  EXPECT_EQ(stopped.get(), WaitStatus::kStopped);

  auto closed = std::async(std::launch::async, [&] { return rx2.wait_changed({}); });
  watch.close();
  EXPECT_EQ(closed.get(), WaitStatus::kClosed);
  // After close a set is refused, even with a different value.
  EXPECT_FALSE(watch.set(9));
}

TEST(Watch, WaitForPredicate) {
  Watch<bool> online(false);
  auto rx = online.subscribe();
  auto waiter =
      std::async(std::launch::async, [&] { return rx.wait_for({}, [](bool v) { return v; }); });
  online.set(true);
  EXPECT_EQ(waiter.get(), WaitStatus::kChanged);
  // Already true: answers at once.
  EXPECT_EQ(rx.wait_for({}, [](bool v) { return v; }), WaitStatus::kChanged);
}

}  // namespace
}  // namespace lanternwick

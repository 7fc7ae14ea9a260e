/*
 * Exercises a bounded channel in which a send never waits for readers and each receiver keeps its
 * own position. A receiver that falls behind first learns how many records it lost, then goes on
 * from the oldest one still held. Closing ends reading only after the held records are delivered,
 * and a stop request ends a wait.
 */
#include "core/runtime/broadcast.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace lanternwick {
namespace {

TEST(Broadcast, SlowReceiverGetsLagCountThenOldestHeldRecords) {
  Broadcast<int> channel(4);
  auto rx = channel.subscribe();
  for (int i = 0; i < 10; ++i) channel.send(i);  // never blocks although nobody reads

  auto lag = rx.try_recv();
  EXPECT_FALSE(lag.value.has_value());
  // Ten records into four places push out 0 to 5, so six were missed and 6 to 9 remain.
  EXPECT_EQ(lag.lagged, 6u);
  for (int expected = 6; expected < 10; ++expected) {
    auto r = rx.try_recv();
    ASSERT_TRUE(r.value.has_value());
    EXPECT_EQ(*r.value, expected);
  }
  EXPECT_EQ(rx.try_recv().status, WaitStatus::kTimedOut);
}

TEST(Broadcast, EveryReceiverSeesEveryRecordInOrder) {
  Broadcast<int> channel(64);
  auto a = channel.subscribe();
  auto b = channel.subscribe();
  auto reader = [](Broadcast<int>::Receiver rx) {
    std::vector<int> got;
    for (;;) {
      auto r = rx.recv({});
      if (r.status == WaitStatus::kClosed) return got;
      EXPECT_EQ(r.lagged, 0u);
      if (r.value) got.push_back(*r.value);
    }
  };
  // Both receivers subscribed before the first send, and 50 records fit in 64 places, so neither
  // can lag however late its thread starts.
  auto fa = std::async(std::launch::async, reader, a);
  auto fb = std::async(std::launch::async, reader, b);
  for (int i = 0; i < 50; ++i) channel.send(i);
  channel.close();
  std::vector<int> expected(50);
  for (int i = 0; i < 50; ++i) expected[i] = i;
  EXPECT_EQ(fa.get(), expected);
  EXPECT_EQ(fb.get(), expected);
}

TEST(Broadcast, ReceiverStartsAfterSubscribeAndStopEndsTheWait) {
  Broadcast<int> channel(4);
  // Sent before the subscription, so the receiver must not see it; otherwise the wait would end
  // with a value.
  channel.send(1);
  auto rx = channel.subscribe();
  std::stop_source stop;
  auto waiter = std::async(std::launch::async, [&] { return rx.recv(stop.get_token()).status; });
  stop.request_stop();
  EXPECT_EQ(waiter.get(), WaitStatus::kStopped);
}

}  // namespace
}  // namespace lanternwick

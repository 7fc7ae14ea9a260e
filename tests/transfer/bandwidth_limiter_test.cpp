// Pacing on a fake clock: a limit shared by a direction's streams, the floor that forgets idle
// time, reset, pace_stream, and the chunk timeout table.

#include "core/transfer/policy/bandwidth_limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "tests/transfer/manager_fixture.h"

namespace lanternwick::transfer {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

constexpr std::uint64_t kMiB = 1048576;

std::stop_token stopped_token() {
  static std::stop_source source = [] {
    std::stop_source s;
    s.request_stop();
    return s;
  }();
  return source.get_token();
}

TEST(BandwidthLimiter, TwoStreamsShareOneLimit) {
  auto clock = std::make_shared<FakeClock>();
  BandwidthLimiter limiter(clock);
  const auto start = clock->steady_now();
  constexpr int kChunks = 4;
  std::vector<nanoseconds> finished[2];
  std::atomic<int> chunks[2] = {0, 0};
  std::vector<std::thread> streams;
  for (int s = 0; s < 2; ++s) {
    streams.emplace_back([&, s] {
      for (int i = 0; i < kChunks; ++i) {
        EXPECT_TRUE(limiter.acquire(kMiB, kMiB, 0ns));  // 1 MiB chunks under 1 MiB/s
        finished[s].push_back(clock->steady_now() - start);
        ++chunks[s];
      }
    });
  }
  // Both streams asleep on their next chunk (or done) after `done` chunks in all.
  auto settled = [&](int done) {
    const int a = chunks[0].load();
    const int b = chunks[1].load();
    const int waiting = (a < kChunks) + (b < kChunks);
    return a + b == done && clock->sleepers() == waiting;
  };
  // One second at a time: if the streams share the budget, each second ends exactly one chunk.
  for (int done = 0; done < 2 * kChunks; ++done) {
    ASSERT_TRUE(testing::eventually([&] { return settled(done); })) << "after " << done;
    clock->advance(1s);
  }
  ASSERT_TRUE(testing::eventually([&] { return settled(2 * kChunks); }));
  for (auto& t : streams) t.join();
  // Each chunk took its own second of the shared budget: 8 MiB in 8 s, about 0.5 MiB/s each.
  std::vector<nanoseconds> all;
  for (const auto& f : finished) all.insert(all.end(), f.begin(), f.end());
  std::sort(all.begin(), all.end());
  for (int i = 0; i < 2 * kChunks; ++i) EXPECT_EQ(all[static_cast<std::size_t>(i)], 1s * (i + 1));
  for (const auto& f : finished) EXPECT_GE(f.back(), 7s) << "neither stream ran ahead";
}

TEST(BandwidthLimiter, IdleTimeIsNotSavedAndResetDropsTheDebt) {
  auto clock = std::make_shared<FakeClock>();
  BandwidthLimiter limiter(clock);
  EXPECT_TRUE(limiter.acquire(0, kMiB, 0ns, stopped_token())) << "no limit: no wait";
  EXPECT_TRUE(limiter.acquire(1000, 0, 0ns, stopped_token())) << "no bytes: no wait";
  EXPECT_EQ(limiter.next_allowed(), clock->steady_now());

  // 10 s of debt (the stopped token returns at once instead of sleeping it).
  EXPECT_FALSE(limiter.acquire(1000, 10000, 0ns, stopped_token()));
  EXPECT_EQ(limiter.next_allowed(), clock->steady_now() + 10s);
  limiter.reset();
  EXPECT_EQ(limiter.next_allowed(), clock->steady_now());
  EXPECT_FALSE(limiter.acquire(1000, 1000, 0ns, stopped_token()));
  EXPECT_EQ(limiter.next_allowed(), clock->steady_now() + 1s) << "paced from the present";

  // A minute idle is not a credit for a burst: the next chunk is paced from now.
  clock->advance(60s);
  EXPECT_FALSE(limiter.acquire(1000, 2000, 0ns, stopped_token()));
  EXPECT_EQ(limiter.next_allowed(), clock->steady_now() + 2s);

  // Time already spent on the chunk counts: within it, no wait and the instant stays at now.
  clock->advance(10s);
  EXPECT_TRUE(limiter.acquire(1000, 500, 500ms, stopped_token()));
  EXPECT_EQ(limiter.next_allowed(), clock->steady_now());
  // A credit reaching before the clock's origin makes the floor the present, never wraps.
  auto origin = std::make_shared<FakeClock>();
  BandwidthLimiter fresh(origin);
  EXPECT_FALSE(fresh.acquire(1000, 1000, 1000h, stopped_token()));
  EXPECT_EQ(fresh.next_allowed(), origin->steady_now() + 1s);
}

TEST(PaceStream, SleepsOnlyForWhatTheCreditDoesNotCover) {
  FakeClock clock;
  EXPECT_TRUE(pace_stream(clock, 0ns, 0, 1000, stopped_token()));
  EXPECT_TRUE(pace_stream(clock, 0ns, 1000, 0, stopped_token()));
  EXPECT_TRUE(pace_stream(clock, 1000ms, 1000, 1000, stopped_token())) << "credit covers 1 s";
  EXPECT_TRUE(pace_stream(clock, 5s, 1000, 1000, stopped_token()));
  EXPECT_FALSE(pace_stream(clock, 999ms, 1000, 1000, stopped_token())) << "1 ms left to sleep";
  EXPECT_FALSE(pace_stream(clock, 0ns, 1, UINT64_MAX, stopped_token())) << "saturates";

  // The sleep is expected - credit: 1500 bytes at 1000 B/s with 400 ms spent sleeps 1100 ms.
  std::atomic<bool> returned{false};
  std::thread stream([&] {
    EXPECT_TRUE(pace_stream(clock, 400ms, 1000, 1500));
    returned = true;
  });
  clock.wait_for_sleepers(1);
  clock.advance(1099ms);
  std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(returned.load());
  clock.advance(1ms);
  stream.join();
  EXPECT_TRUE(returned.load());
}

TEST(ChunkTimeout, FollowsTheLimit) {
  const std::pair<std::optional<std::uint64_t>, std::int64_t> cases[] = {
      {std::nullopt, 90}, {65536, 90}, {16384, 222},   {10000, 345},       {52429, 90},
      {52428, 93},        {kMiB, 90},  {2 * kMiB, 90}, {1, 3 * kMiB + 30}, {0, 90},
  };
  for (const auto& [limit, seconds] : cases) {
    EXPECT_EQ(chunk_timeout_for_limit(limit).count(), seconds) << limit.value_or(0);
  }
}

class ChunkTimeoutTest : public testing::ManagerTest {};

TEST_F(ChunkTimeoutTest, TheTransfersOwnLimitTakesPrecedence) {
  EXPECT_EQ(manager_->chunk_timeout("t")->count(), 90);
  manager_->update_settings({5, 3, 10000, std::nullopt});
  EXPECT_EQ(manager_->chunk_timeout("t")->count(), 345);
  ASSERT_TRUE(manager_->set_control("t", testing::limited_control(16384)).has_value());
  EXPECT_EQ(manager_->chunk_timeout("t")->count(), 222);
  // A transfer's own limit of 0 is no limit at all, whatever the direction's.
  ASSERT_TRUE(manager_->set_control("t", testing::limited_control(0)).has_value());
  EXPECT_EQ(manager_->chunk_timeout("t")->count(), 90);
  manager_->update_settings({5, 3, std::nullopt, 10000});  // an upload limit does not count
  EXPECT_EQ(manager_->chunk_timeout("other")->count(), 90);
}

}  // namespace
}  // namespace lanternwick::transfer

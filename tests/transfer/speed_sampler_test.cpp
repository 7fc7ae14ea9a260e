// The sliding-window rate meter.

#include "core/transfer/policy/speed_sampler.h"

#include <gtest/gtest.h>

namespace lanternwick::transfer {
namespace {

using namespace std::chrono_literals;

const Clock::SteadyTime kT0{1h};

TEST(SpeedSampler, NeedsTwoSamplesAtLeastATenthOfASecondApart) {
  SpeedSampler sampler(2500ms);
  EXPECT_EQ(sampler.bytes_per_second(), 0u);
  sampler.record(kT0, 0);
  EXPECT_EQ(sampler.bytes_per_second(), 0u) << "one sample";
  sampler.record(kT0 + 50ms, 5000);
  sampler.record(kT0 + 99ms, 9900);
  EXPECT_EQ(sampler.bytes_per_second(), 0u) << "all within 0.1 s";
  sampler.record(kT0 + 100ms, 10000);
  EXPECT_EQ(sampler.bytes_per_second(), 100000u);
  sampler.record(kT0 + 200ms, 0);  // a count that went backwards reads as no progress
  EXPECT_EQ(sampler.bytes_per_second(), 0u);
}

TEST(SpeedSampler, KeepsTheWindowPlusOneSample) {
  SpeedSampler sampler(2500ms);
  // 12000 bytes every 120 ms (100 kB/s) for a minute: more than the reserved 64 samples pass.
  for (int i = 0; i <= 500; ++i) sampler.record(kT0 + 120ms * i, 12000ull * i);
  // The newest, 20 more within 2.4 s, and one at 2.52 s: the one at or before the window's start.
  EXPECT_EQ(sampler.size(), 22u);
  EXPECT_NEAR(static_cast<double>(sampler.bytes_per_second()), 100000.0, 1.0);

  // A jump in time keeps the last sample before it, so the rate spans the gap.
  sampler.record(kT0 + 120ms * 500 + 10s, 12000ull * 500 + 100000);
  EXPECT_EQ(sampler.size(), 2u);
  EXPECT_EQ(sampler.bytes_per_second(), 10000u);
}

TEST(SpeedSampler, SaturatesInsteadOfOverflowing) {
  SpeedSampler sampler(10s);
  sampler.record(kT0, 0);
  sampler.record(kT0 + 100ms, UINT64_MAX);
  EXPECT_EQ(sampler.bytes_per_second(), UINT64_MAX);
}

}  // namespace
}  // namespace lanternwick::transfer

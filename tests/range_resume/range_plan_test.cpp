// The segment plan of a ranged download: segment size, worker count, bounds and the completed set.

#include "core/range_resume/range_plan.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace lanternwick::range_resume {
namespace {

constexpr std::uint64_t kMiB = 1048576;
constexpr std::uint64_t kTuningChunk = 32 * kMiB;

std::string error_text(const CoreError& error) { return error.display(); }

// The size is the larger of the tuning value and 8 MiB, raised only when the total would need more
// than 4096 segments. For 137438953473 bytes, dividing by 4096 gives just over 33554432, which
// goes up to 33 MiB, or 34603008. For 1 TiB the division is exact and gives 256 MiB.
TEST(RangeSegmentSize, TableOfSizes) {
  struct Case {
    std::uint64_t range_chunk_size;
    std::uint64_t total;
    std::uint64_t size;
  };
  // The last row shows that rounding to a whole MiB belongs to the raised size alone: a tuning
  // value of 8 MiB plus one byte is kept as it is.
  const Case cases[] = {
      {kTuningChunk, 1, kTuningChunk},
      {kTuningChunk, 64 * kMiB, kTuningChunk},
      {kTuningChunk, 1024 * kMiB, kTuningChunk},
      {kTuningChunk, 137438953472, kTuningChunk},  // 4096 x 32 MiB
      // One byte more than 4096 segments of 32 MiB hold: raised to the next whole MiB.
      {kTuningChunk, 137438953473, 34603008},
      {kTuningChunk, 1099511627776, 268435456},  // 1 TiB
      {kTuningChunk, std::numeric_limits<std::uint64_t>::max(), 4503599627370496},
      // The 8 MiB floor, whatever the tuning asks.
      {0, 1, 8 * kMiB},
      {kMiB, 100 * kMiB, 8 * kMiB},
      {8 * kMiB, 1, 8 * kMiB},
      {8 * kMiB + 1, 1, 8 * kMiB + 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(range_segment_size(c.range_chunk_size, c.total), c.size)
        << "chunk " << c.range_chunk_size << " total " << c.total;
  }
}

TEST(RangeSegmentSize, NeverMoreThan4096Segments) {
  const std::uint64_t totals[] = {64 * kMiB,        1024 * kMiB, 137438953472, 137438953473,
                                  5000000000000ull, 1ull << 50,  UINT64_MAX};
  // Each size is fed into the planner, so the two functions are checked together. The tightest
  // total is UINT64_MAX: its segment size is 2^52, and 2^64 - 1 bytes then need exactly 4096
  // segments.
  for (const std::uint64_t total : totals) {
    const auto plan = plan_range_segments(total, range_segment_size(kTuningChunk, total));
    ASSERT_TRUE(plan) << total;
    EXPECT_LE(plan->segment_count(), kMaxRangeSegments) << total;
  }
  // Small totals keep the 32 MiB size, so the count is a plain division: 64 / 32 = 2 here and 1024
  // / 32 = 32 below.
  EXPECT_EQ(
      plan_range_segments(64 * kMiB, range_segment_size(kTuningChunk, 64 * kMiB))->segment_count(),
      2u);
  EXPECT_EQ(plan_range_segments(1024 * kMiB, range_segment_size(kTuningChunk, 1024 * kMiB))
                ->segment_count(),
            32u);
}

// Zero stands for "not set" and gives the default of 4. Other values pass through up to 24, and
// 100 is cut down to 24.
TEST(RangeWorkerCount, ZeroGivesFourAndTheCeilingIs24) {
  EXPECT_EQ(range_worker_count(0), 4u);
  EXPECT_EQ(range_worker_count(1), 1u);
  EXPECT_EQ(range_worker_count(24), 24u);
  EXPECT_EQ(range_worker_count(100), 24u);
}

TEST(PlanRangeSegments, RefusesPlansThatCannotBeCut) {
  // Both arguments are zero here, and the message names total_bytes, so the total is checked
  // before the chunk size.
  EXPECT_EQ(error_text(plan_range_segments(0, 0).error()),
            "invalid input: range download total_bytes must be greater than zero");
  EXPECT_EQ(error_text(plan_range_segments(1, 0).error()),
            "invalid input: range download chunk_size must be greater than zero");
  // Segment numbers are 32-bit. One-byte segments for 4294967296 bytes would be 2^32 of them, one
  // more than a 32-bit count can hold, while one byte less is accepted below.
  EXPECT_EQ(error_text(plan_range_segments(4294967296, 1).error()),
            "invalid input: range download requires too many segments");
  const auto largest = plan_range_segments(4294967295, 1);
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->segment_count(), 4294967295u);
  // A fresh plan carries version 1 and an empty completed set. Segments are computed from the
  // sizes on request, so even this plan of over four billion segments stores no list of them.
  EXPECT_EQ(*largest, (RangeResumeManifest{1, 4294967295, 1, {}}));
}

TEST(RangeResumeManifest, SegmentBoundsCoverTheFile) {
  // The total is 8388608 + 2097153, so the second segment is short. Bounds are inclusive at both
  // ends: it runs from 8388608 to 10485760, the total minus one.
  const auto plan = plan_range_segments(10485761, 8388608);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->segment_count(), 2u);
  EXPECT_EQ(*plan->segment_bounds(0), (RangeSegment{0, 0, 8388607}));
  EXPECT_EQ(*plan->segment_bounds(1), (RangeSegment{1, 8388608, 10485760}));
  // Segments count from zero, so the segment count itself is the first number outside the plan.
  EXPECT_EQ(error_text(plan->segment_bounds(2).error()),
            "state error: range segment 2 is outside the download plan");

  const auto even = plan_range_segments(3 * kTuningChunk, kTuningChunk);
  // When the total divides evenly the last segment is full length and no empty one follows it.
  EXPECT_EQ(*even->segment_bounds(2), (RangeSegment{2, 2 * kTuningChunk, 3 * kTuningChunk - 1}));

  // The end saturates instead of wrapping for the last segment of the largest file.
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Half of 2^64 - 1, rounded down, is 2^63 - 1. Two such segments cover 2^64 - 2 bytes, leaving a
  // third segment of one byte that starts and ends at max - 1. Adding the chunk size to that start
  // would pass 64 bits.
  const auto huge = plan_range_segments(max, max / 2);
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->segment_count(), 3u);
  EXPECT_EQ(*huge->segment_bounds(2), (RangeSegment{2, max - 1, max - 1}));
}

TEST(RangeResumeManifest, MarkingAndCountingCompletedSegments) {
  auto plan = *plan_range_segments(10485761, 8388608);
  EXPECT_EQ(plan.completed_bytes(), 0u);
  // The star reads the bool inside the result: true for a segment newly marked, false for one
  // already there. Testing the result without the star would only tell whether the number was in
  // the plan.
  EXPECT_EQ(*plan.mark_completed(1), true);
  EXPECT_EQ(*plan.mark_completed(1), false);
  EXPECT_TRUE(plan.is_completed(1));
  EXPECT_FALSE(plan.is_completed(0));
  // Only the last segment's real, shorter length counts.
  EXPECT_EQ(plan.completed_bytes(), 2097153u);
  EXPECT_EQ(plan.completed_count(), 1u);
  EXPECT_EQ(error_text(plan.mark_completed(2).error()),
            "state error: range segment 2 is outside the download plan");
  EXPECT_EQ(*plan.mark_completed(0), true);
  // The full first segment and the short last one add up to the total: 8388608 + 2097153 =
  // 10485761. The repeated mark of segment 1 added nothing.
  EXPECT_EQ(plan.completed_bytes(), 10485761u);
  EXPECT_EQ(plan.completed, (std::set<std::uint32_t>{0, 1}));
}

TEST(RangeResumeManifest, MatchesOnlyItsOwnPlan) {
  // 96 MiB in chunks of 32 MiB is three segments, so 0 to 2 are the valid numbers and the record
  // matches although segment 1 is open.
  const RangeResumeManifest done{1, 96 * kMiB, kTuningChunk, {0, 2}};
  EXPECT_TRUE(done.matches(96 * kMiB, kTuningChunk));

  auto other_version = done;
  other_version.version = 2;
  EXPECT_FALSE(other_version.matches(96 * kMiB, kTuningChunk));
  // Both sizes must agree exactly. One byte more in the total is another file, and another chunk
  // size would give the same segment numbers different bounds.
  EXPECT_FALSE(done.matches(96 * kMiB + 1, kTuningChunk));
  EXPECT_FALSE(done.matches(96 * kMiB, 16 * kMiB));

  auto beyond = done;
  beyond.completed.insert(3);  // equal to the segment count
  // One number outside the plan makes the whole record fail to match; it is not dropped while the
  // rest is kept.
  EXPECT_FALSE(beyond.matches(96 * kMiB, kTuningChunk));

  // A record read from disk with a chunk size of 0 neither matches nor divides by zero.
  const RangeResumeManifest zero{1, 96 * kMiB, 0, {}};
  // The chunk size passed in is 0 as well, so the sizes agree and the refusal has to come from the
  // zero itself.
  EXPECT_FALSE(zero.matches(96 * kMiB, 0));
  EXPECT_EQ(zero.segment_count(), 0u);
  EXPECT_EQ(zero.completed_bytes(), 0u);
}

}  // namespace
}  // namespace lanternwick::range_resume

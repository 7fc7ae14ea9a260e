// Store time texts, blankness and UTF-8 checks.

#include <gtest/gtest.h>

#include "core/state/store_time.h"

namespace lanternwick::state {
namespace {

using namespace std::chrono;

TEST(StoreTime, FractionHasZeroThreeSixOrNineDigits) {
  const StoreTimePoint base = sys_days{year{2024} / 3 / 1} + hours(12) + minutes(34) + seconds(56);
  EXPECT_EQ(format_store_time(base), "2024-03-01T12:34:56+00:00");
  EXPECT_EQ(format_store_time(base + milliseconds(789)), "2024-03-01T12:34:56.789+00:00");
  EXPECT_EQ(format_store_time(base + milliseconds(10)), "2024-03-01T12:34:56.010+00:00");
  EXPECT_EQ(format_store_time(base + microseconds(1)), "2024-03-01T12:34:56.000001+00:00");
  EXPECT_EQ(format_store_time(base + nanoseconds(123456789)),
            "2024-03-01T12:34:56.123456789+00:00");
  EXPECT_EQ(format_store_time(StoreTimePoint{} - nanoseconds(1)),
            "1969-12-31T23:59:59.999999999+00:00");
}

TEST(StoreTime, DaysBeforeNowIsExactAndClampedAtYearZero) {
  const StoreTimePoint now = sys_days{year{2024} / 3 / 1} + hours(1) + milliseconds(5);
  EXPECT_EQ(store_time_days_before(now, 0), "2024-03-01T01:00:00.005+00:00");
  EXPECT_EQ(store_time_days_before(now, 1), "2024-02-29T01:00:00.005+00:00");
  EXPECT_EQ(store_time_days_before(now, 200'000), "1476-08-01T01:00:00.005+00:00");
  EXPECT_EQ(store_time_days_before(now, 4'294'967'295u), kEarliestStoreTime);
  EXPECT_EQ(store_time_days_before(now, 1'000'000), kEarliestStoreTime);
}

}  // namespace
}  // namespace lanternwick::state

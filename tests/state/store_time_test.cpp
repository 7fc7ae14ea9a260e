// Store time texts, blankness and UTF-8 checks.

#include <gtest/gtest.h>

#include "core/state/store_time.h"
#include "core/state/text_checks.h"

namespace lanternwick::state {
namespace {

using namespace std::chrono;

TEST(StoreTime, FractionHasZeroThreeSixOrNineDigits) {
  const StoreTimePoint base = sys_days{year{2024} / 3 / 1} + hours(12) + minutes(34) + seconds(56);
  EXPECT_EQ(format_store_time(base), "2024-03-01T12:34:56+00:00");
  EXPECT_EQ(format_store_time(base + milliseconds(789)), "2024-03-01T12:34:56.789+00:00");
  // Ten milliseconds must be padded to ".010"; without the leading zero it would read as a tenth
  // of a second.
  EXPECT_EQ(format_store_time(base + milliseconds(10)), "2024-03-01T12:34:56.010+00:00");
  EXPECT_EQ(format_store_time(base + microseconds(1)), "2024-03-01T12:34:56.000001+00:00");
  EXPECT_EQ(format_store_time(base + nanoseconds(123456789)),
            "2024-03-01T12:34:56.123456789+00:00");
  // Before the epoch the seconds must round down, not toward zero: minus one nanosecond is second
  // 59 of the previous day plus 999999999 ns.
  EXPECT_EQ(format_store_time(StoreTimePoint{} - nanoseconds(1)),
            "1969-12-31T23:59:59.999999999+00:00");
}

TEST(StoreTime, DaysBeforeNowIsExactAndClampedAtYearZero) {
  const StoreTimePoint now = sys_days{year{2024} / 3 / 1} + hours(1) + milliseconds(5);
  EXPECT_EQ(store_time_days_before(now, 0), "2024-03-01T01:00:00.005+00:00");
  // 2024 is a leap year, so the day before 1 March is 29 February.
  EXPECT_EQ(store_time_days_before(now, 1), "2024-02-29T01:00:00.005+00:00");
  EXPECT_EQ(store_time_days_before(now, 200'000), "1476-08-01T01:00:00.005+00:00");
  // The largest 32-bit day count must clamp, not overflow. A million days, about 2,738 years, also
  // reaches past year zero from 2024.
  EXPECT_EQ(store_time_days_before(now, 4'294'967'295u), kEarliestStoreTime);
  EXPECT_EQ(store_time_days_before(now, 1'000'000), kEarliestStoreTime);
}

TEST(TextChecks, BlankMeansEmptyOrUnicodeWhiteSpaceOnly) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\n\v\f\r"));
  EXPECT_TRUE(is_blank("\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000"));
  EXPECT_FALSE(is_blank("\u200b"));  // zero width space is no White_Space
  EXPECT_FALSE(is_blank(" x "));
  EXPECT_FALSE(is_blank("\xff"));
}

TEST(TextChecks, Utf8Validity) {
  EXPECT_TRUE(is_valid_utf8("plain é 日本 \U0001F600"));
  // The explicit length keeps the NUL inside the view, which would otherwise end after "a".
  EXPECT_TRUE(is_valid_utf8(std::string_view("a\0b", 3)));
  // In order: a byte UTF-8 doesn't use, two overlong forms, a surrogate, a code point above
  // U+10FFFF, a cut-off sequence and a lone continuation byte.
  for (const char* bad : {"\xff", "\xc0\x80", "\xe0\x80\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                          "\xe2\x82", "\x80"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
}

}  // namespace
}  // namespace lanternwick::state

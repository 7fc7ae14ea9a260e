// Reading RFC 3339 date-times.

#include "core/text/rfc3339.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string_view>

namespace lanternwick::text {
namespace {

namespace chr = std::chrono;

// Builds an expected instant from a day, the time since midnight UTC and a fraction in
// nanoseconds, which is kept apart from the whole seconds.
UtcInstant at(chr::sys_days day, chr::seconds time, std::uint32_t nanos = 0) {
  return UtcInstant{chr::sys_seconds{day} + time, nanos};
}

// The written offset is subtracted to reach UTC: 14:04:56+01:30 is 12:34:56, and 00:00:00-02:00 is
// 02:00:00. Fraction digits after the ninth are cut off, so .123456789123 gives 123456789
// nanoseconds.
TEST(ParseRfc3339, ReadsTheInstantWhateverTheOffset) {
  using namespace std::chrono_literals;
  // The leap-second case uses this day as well: 23:59:60 on 29 February counts as midnight of 1
  // March.
  constexpr auto kDay = chr::sys_days{chr::year{2024} / 3 / 1};
  const struct {
    std::string_view text;
    UtcInstant instant;
  } cases[] = {
      {"2024-03-01T12:34:56+00:00", at(kDay, 12h + 34min + 56s)},
      {"2024-03-01T12:34:56Z", at(kDay, 12h + 34min + 56s)},
      {"2024-03-01t12:34:56z", at(kDay, 12h + 34min + 56s)},
      {"2024-03-01 12:34:56Z", at(kDay, 12h + 34min + 56s)},
      {"2024-03-01T12:34:56.789+00:00", at(kDay, 12h + 34min + 56s, 789'000'000)},
      {"2024-03-01T12:34:56.123456789123Z", at(kDay, 12h + 34min + 56s, 123'456'789)},
      {"2024-03-01T14:04:56+01:30", at(kDay, 12h + 34min + 56s)},
      {"2024-03-01T00:00:00-02:00", at(kDay, 2h)},
      {"2024-02-29T23:59:60Z", at(kDay, 0s)},  // a leap second
      {"0000-01-01T00:00:00Z", at(chr::sys_days{chr::year{0} / 1 / 1}, 0s)},
      {"9999-12-31T23:59:59.999999999Z",
       at(chr::sys_days{chr::year{9999} / 12 / 31}, 23h + 59min + 59s, 999'999'999)},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_rfc3339(c.text);
    // ASSERT rather than EXPECT, because the next line dereferences the result and an empty
    // optional must not be read.
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.instant) << c.text;
  }
}

// Near misses that must give no value: missing parts, a one-digit month, a point without digits,
// offsets without a colon or out of range, days the calendar lacks, and stray characters at either
// end. Second 61 is refused although 60 is accepted above.
TEST(ParseRfc3339, RefusesWhatIsNotADateTime) {
  for (std::string_view text : {"",
                                "yesterday",
                                "2024-03-01",
                                "2024-03-01T12:34:56",
                                "2024-03-01T12:34Z",
                                "2024-3-01T12:34:56Z",
                                "2024-03-01T12:34:56.Z",
                                "2024-03-01T12:34:56+0000",
                                "2024-03-01T12:34:56+24:00",
                                "2024-03-01T12:34:56+01:60",
                                "2023-02-29T00:00:00Z",
                                "2024-13-01T00:00:00Z",
                                "2024-04-31T00:00:00Z",
                                "2024-03-01T24:00:00Z",
                                "2024-03-01T12:60:00Z",
                                "2024-03-01T12:00:61Z",
                                " 2024-03-01T12:34:56Z",
                                "2024-03-01T12:34:56Z ",
                                "2024-03-01X12:34:56Z",
                                "+2024-03-01T12:34:56Z"}) {
    EXPECT_FALSE(parse_rfc3339(text)) << text;
  }
}

TEST(ParseRfc3339, InstantsOrderByTime) {
  // The earlier instant has the larger nanosecond part, so whole seconds must be compared first.
  EXPECT_LT(*parse_rfc3339("2024-03-01T12:00:00.5Z"), *parse_rfc3339("2024-03-01T12:00:01Z"));
  // 13:00 at +02:00 is 11:00 UTC, earlier than 12:00Z although its written hour is later.
  EXPECT_LT(*parse_rfc3339("2024-03-01T13:00:00+02:00"), *parse_rfc3339("2024-03-01T12:00:00Z"));
  const auto now = chr::system_clock::now();
  // The conversion must keep single nanoseconds, or these two would compare equal.
  EXPECT_LT(utc_instant(now - chr::nanoseconds(1)), utc_instant(now));
}

TEST(ParseRfc3339, OffsetVariantKeepsTheWrittenOffset) {
  const auto east = parse_rfc3339_with_offset("2025-03-01T09:05:00+05:30");
  ASSERT_TRUE(east);
  // 5 h 30 min east is 5 * 3600 + 30 * 60 = 19800 seconds, and 09:05 less that offset is 03:35
  // UTC. Offsets west of UTC are negative.
  EXPECT_EQ(east->offset_seconds, 19800);
  EXPECT_EQ(east->instant, *parse_rfc3339("2025-03-01T03:35:00Z"));
  EXPECT_EQ(parse_rfc3339_with_offset("2025-03-01T09:05:00-08:00")->offset_seconds, -28800);
  EXPECT_EQ(parse_rfc3339_with_offset("2025-03-01T09:05:00Z")->offset_seconds, 0);
  EXPECT_FALSE(parse_rfc3339_with_offset("2025-03-01T09:05:00+0530"));
}

}  // namespace
}  // namespace lanternwick::text

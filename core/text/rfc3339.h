#pragma once
// Reading RFC 3339 date-time texts ("2024-03-01T12:34:56.789+00:00", "2024-03-01T12:34:56Z").
//
// The whole text must be one date-time: full date, "T" (or "t", or one space), time with seconds,
// an optional fraction of one or more digits (digits past the ninth are dropped), then "Z", "z"
// or a numeric offset "+hh:mm" / "-hh:mm". The date must exist (month 1..12, a day of that month,
// 29 February only in leap years), hours 0..23, minutes 0..59, seconds 0..60 (a leap second reads
// as the first second of the next minute), offset hours 0..23 and minutes 0..59. Anything else,
// surrounding white space included, is refused.
//
// Pure; any thread.

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lanternwick::text {

// An instant in UTC as whole seconds and a fraction: years 0000..9999 lie outside what a 64-bit
// nanosecond count since 1970 can hold. Ordered by time.
struct UtcInstant {
  std::chrono::sys_seconds seconds;
  std::uint32_t nanos = 0;  // 0..999,999,999

  friend auto operator<=>(const UtcInstant&, const UtcInstant&) = default;
};

// The instant of a system-clock time point.
UtcInstant utc_instant(std::chrono::system_clock::time_point t);

// The instant the text names, in UTC; none when it is not an RFC 3339 date-time.
std::optional<UtcInstant> parse_rfc3339(std::string_view text);

// A date-time with the UTC offset it was written with ("Z" and "-00:00" read as +00:00).
struct OffsetInstant {
  UtcInstant instant;
  std::int32_t offset_seconds = 0;  // east of UTC
};

// parse_rfc3339, keeping the text's offset, for callers that show the time as it was written.
std::optional<OffsetInstant> parse_rfc3339_with_offset(std::string_view text);

}  // namespace lanternwick::text

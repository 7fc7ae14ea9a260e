/*
 * Parses a date-time text strictly from left to right with one cursor, which the two small readers
 * advance only when they succeed. The fields are read first, then checked for range, and only then
 * combined into a UTC instant with the written offset kept beside it. The plain parser runs the
 * same path and drops the offset, while the clock conversion builds the same instant type without
 * any text.
 */
#include "core/text/rfc3339.h"

#include <cstddef>
#include <cstdint>

namespace lanternwick::text {

namespace chr = std::chrono;

namespace {

// Reads exactly `count` decimal digits at `pos`, moving past them.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t count) {
  // The cursor never passes the end of the text, so this unsigned subtraction cannot wrap.
  if (text.size() - pos < count) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return value;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<OffsetInstant> parse_rfc3339_with_offset(std::string_view text) {
  std::size_t pos = 0;
  const auto year = digits(text, pos, 4);
  if (!year || !expect(text, pos, '-')) return std::nullopt;
  const auto month = digits(text, pos, 2);
  if (!month || !expect(text, pos, '-')) return std::nullopt;
  const auto day = digits(text, pos, 2);
  if (!day || pos >= text.size()) return std::nullopt;
  const char separator = text[pos++];
  if (separator != 'T' && separator != 't' && separator != ' ') return std::nullopt;
  const auto hour = digits(text, pos, 2);
  if (!hour || !expect(text, pos, ':')) return std::nullopt;
  const auto minute = digits(text, pos, 2);
  if (!minute || !expect(text, pos, ':')) return std::nullopt;
  const auto second = digits(text, pos, 2);
  if (!second) return std::nullopt;

  std::int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t count = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits after the ninth are consumed but not added, which truncates the fraction and keeps
      // the value below one billion.
      if (count < 9) nanos = nanos * 10 + (text[pos] - '0');
      ++count;
      ++pos;
    }
    if (count == 0) return std::nullopt;
    // Scales a short fraction to nanoseconds: ".789" reads as 789 and gains six zeros, giving
    // 789,000,000.
    for (std::size_t i = count; i < 9; ++i) nanos *= 10;
  }

  int offset_minutes = 0;
  if (pos >= text.size()) return std::nullopt;
  const char zone = text[pos++];
  if (zone == '+' || zone == '-') {
    const auto off_hour = digits(text, pos, 2);
    if (!off_hour || !expect(text, pos, ':')) return std::nullopt;
    const auto off_minute = digits(text, pos, 2);
    if (!off_minute || *off_hour > 23 || *off_minute > 59) return std::nullopt;
    offset_minutes = (*off_hour * 60 + *off_minute) * (zone == '-' ? -1 : 1);
  } else if (zone != 'Z' && zone != 'z') {
    return std::nullopt;
  }
  // Refuses trailing characters, so a valid date-time followed by a space fails.
  if (pos != text.size()) return std::nullopt;

  const chr::year_month_day date{chr::year{*year}, chr::month{static_cast<unsigned>(*month)},
                                 chr::day{static_cast<unsigned>(*day)}};
  // Must precede the conversion below, since sys_days would silently turn 30 February into a day
  // in March.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  const chr::sys_seconds local =
      chr::sys_days{date} + chr::hours{*hour} + chr::minutes{*minute} + chr::seconds{*second};
  // The offset is subtracted to reach UTC: 12:00:00+02:00 becomes 10:00:00 with offset_seconds
  // 7200.
  return OffsetInstant{
      UtcInstant{local - chr::minutes{offset_minutes}, static_cast<std::uint32_t>(nanos)},
      offset_minutes * 60};
}

std::optional<UtcInstant> parse_rfc3339(std::string_view text) {
  auto parsed = parse_rfc3339_with_offset(text);
  if (!parsed) return std::nullopt;
  return parsed->instant;
}

UtcInstant utc_instant(chr::system_clock::time_point t) {
  // Rounds down, so the fraction stays non-negative for times before 1970 too.
  const auto seconds = chr::floor<chr::seconds>(t);
  const auto nanos = chr::duration_cast<chr::nanoseconds>(t - seconds).count();
  return UtcInstant{chr::sys_seconds{seconds.time_since_epoch()},
                    static_cast<std::uint32_t>(nanos)};
}

}  // namespace lanternwick::text

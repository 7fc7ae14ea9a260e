#pragma once
// UpdateCheckResult: the answer of check_for_updates, and its publication-date text.
//
// Written as compact JSON with exactly these keys in this order: "available", "currentVersion",
// "latestVersion", "notes", "pubDate"; an absent value is written as null, never left out.
//
// format_pub_date shows an RFC 3339 date-time as it was written, offset kept:
//   "2025-03-01T09:05:00Z"        -> "2025-03-01 9:05:00.0 +00:00:00"
//   "2025-03-01T09:05:00.250+05:30" -> "2025-03-01 9:05:00.25 +05:30:00"
// the hour without a leading zero, the fraction without trailing zeros but one digit at least,
// the offset as sign and two-digit hours, minutes and seconds.
//
// Pure; any thread. Writing cannot fail.

#include <optional>
#include <string>
#include <string_view>

namespace lanternwick::commands {

struct UpdateCheckResult {
  bool available = false;
  std::string current_version;
  std::optional<std::string> latest_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // already formatted
};

std::string serialize_update_check_result(const UpdateCheckResult& result);

// None when `rfc3339` is not an RFC 3339 date-time.
std::optional<std::string> format_pub_date(std::string_view rfc3339);

}  // namespace lanternwick::commands

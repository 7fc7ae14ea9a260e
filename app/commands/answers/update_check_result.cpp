/*
 * Turns the outcome of an update check into the JSON text of the answer, and an RFC 3339 date-time
 * into the display text that its pubDate carries. The two functions share no state: the serializer
 * copies pub_date as it stands, so the date has to go through format_pub_date before it is stored
 * in the result.
 */
#include "app/commands/answers/update_check_result.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/json/writer.h"
#include "core/text/rfc3339.h"

namespace lanternwick::commands {

namespace chr = std::chrono;

std::string serialize_update_check_result(const UpdateCheckResult& result) {
  // ordered_json keeps keys as inserted, so the order of the assignments below is the order of the
  // output.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  auto text_or_null = [](const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  };
  out["available"] = result.available;
  out["currentVersion"] = result.current_version;
  out["latestVersion"] = text_or_null(result.latest_version);
  out["notes"] = text_or_null(result.notes);
  out["pubDate"] = text_or_null(result.pub_date);
  return json::write_compact_ordered(out);
}

std::optional<std::string> format_pub_date(std::string_view rfc3339) {
  const auto parsed = text::parse_rfc3339_with_offset(rfc3339);
  if (!parsed) return std::nullopt;

  // The wall-clock time at the written offset.
  const chr::sys_seconds local = parsed->instant.seconds + chr::seconds{parsed->offset_seconds};
  // floor rounds toward the past, so a local time before 1970 keeps a time of day from zero up: -1
  // s is day -1 at 23:59:59, not day 0 with a negative time.
  const auto day = chr::floor<chr::days>(local);
  const chr::year_month_day date{day};
  const chr::hh_mm_ss time{local - day};

  // Adding 1'000'000'000 forces ten digits, and dropping the leading 1 leaves nine with their
  // zeros: 5000000 gives "005000000", then "005" once trimmed.
  std::string fraction = std::to_string(1'000'000'000u + parsed->instant.nanos).substr(1);
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();

  // The sign is printed on its own, so the parts come from the magnitude: -19800 gives '-', 5, 30
  // and 0.
  const int offset = std::abs(parsed->offset_seconds);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %d:%02d:%02d.%s %c%02d:%02d:%02d",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                fraction.c_str(), parsed->offset_seconds < 0 ? '-' : '+', offset / 3600,
                offset / 60 % 60, offset % 60);
  return std::string(text);
}

}  // namespace lanternwick::commands

#pragma once
// The declared success answer of `get_report`. The report feature is not offered in this version,
// so nothing fills one yet; the record and its writer fix the form the front end would receive.

#include <cstdint>
#include <optional>
#include <string>

namespace lanternwick::commands {

struct ReportSummary {
  std::uint64_t file_count = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t success_count = 0;
  std::uint64_t failure_count = 0;
  std::uint64_t avg_throughput_bps = 0;
  std::optional<std::string> start_at;  // RFC 3339
  std::optional<std::string> end_at;    // RFC 3339
  std::uint64_t unique_rooms = 0;
  std::uint64_t unique_folders = 0;

  friend bool operator==(const ReportSummary&, const ReportSummary&) = default;
};

}  // namespace lanternwick::commands

#pragma once
// DailyLogFile: the log's files, one per UTC day, in one folder.
//
// A line goes into "<prefix>.YYYY-MM-DD" of the UTC date of its time stamp, so writing moves to a
// new file from the first line stamped after UTC midnight. Files are opened for appending
// (created when missing with mode 0600, an existing one of ours made so: the log names every
// transfer's files and paths) and never deleted. Lines are buffered until
// flush() (or a change of day) writes them out; a line that cannot be written is lost, since the
// log has nowhere to report its own failures.
//
// Used by the one writer thread only.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/error/error.h"

namespace lanternwick::app {

inline constexpr std::string_view kLogFilePrefix = "vazuzozoze-zada.log";

class DailyLogFile {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  // Opens (creating) the file of `now`'s day, so that a folder where no file can be made fails
  // here: io "create log file failed: <path>: <system error>".
  static Result<std::unique_ptr<DailyLogFile>> open(std::filesystem::path folder,
                                                    std::string prefix, TimePoint now);
  ~DailyLogFile();
  DailyLogFile(const DailyLogFile&) = delete;
  DailyLogFile& operator=(const DailyLogFile&) = delete;

  // `line` with its newline, stamped `at`.
  void append(std::string_view line, TimePoint at);
  // Writes the buffered lines out.
  void flush();

  // "<prefix>.YYYY-MM-DD" of `at`'s UTC date.
  static std::string file_name(std::string_view prefix, TimePoint at);

 private:
  DailyLogFile(std::filesystem::path folder, std::string prefix);
  Result<void> switch_to(std::chrono::sys_days day);

  std::filesystem::path folder_;
  std::string prefix_;
  std::chrono::sys_days day_{};
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace lanternwick::app

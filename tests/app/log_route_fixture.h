#pragma once
// A log route of the test's own: a writer on a temporary folder stamped by a fake clock, put in
// place of the process's logger for the test and taken out again afterwards.

#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/logging/logging.h"
#include "core/runtime/clock.h"
#include "tests/support/temp_dir.h"

namespace lanternwick::app::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

class LogRouteTest : public ::testing::Test {
 protected:
  ~LogRouteTest() override {
    writer_.reset();
    spdlog::set_default_logger(previous_);
    log::set_target_filter({});
  }

  // Starts the route at `start` with `filter`.
  void route(std::chrono::system_clock::time_point start,
             const LogFilter& filter = LogFilter::default_filter()) {
    clock_ = std::make_shared<FakeClock>(start);
    auto file = DailyLogFile::open(dir_.path(), std::string(kLogFilePrefix), start);
    ASSERT_TRUE(file.has_value()) << file.error().display();
    writer_ = std::make_shared<LogWriter>(std::move(*file));
    route_log_events(writer_, clock_, filter);
  }

  std::string file_of(std::string_view date) {
    return read_file(dir_.path() / (std::string(kLogFilePrefix) + "." + std::string(date)));
  }

  lanternwick::testing::TempDir dir_;
  std::shared_ptr<spdlog::logger> previous_ = spdlog::default_logger();
  std::shared_ptr<FakeClock> clock_;
  std::shared_ptr<LogWriter> writer_;
};

}  // namespace lanternwick::app::testing

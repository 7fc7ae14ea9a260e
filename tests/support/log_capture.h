#pragma once
// LogCapture: records every line the core logs while it lives (spdlog's default logger is swapped
// for a recording one, at the lowest level, and put back on destruction).
//
// Lines are as log::format_event writes them: "<target>: <message> span{k=v} k=v". One capture at
// a time per process; create it on the test thread. The lines may be read from any thread.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace spdlog {
class logger;
}

namespace lanternwick::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  // The lines that contain `needle`.
  std::vector<std::string> lines_with(std::string_view needle) const;
  // True when some line contains `needle` (a token, say, that must never be logged).
  bool contains(std::string_view needle) const { return !lines_with(needle).empty(); }

  struct Store;  // the recorded lines, shared with the sink

 private:
  std::shared_ptr<Store> store_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace lanternwick::testing

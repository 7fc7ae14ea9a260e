/*
 * Swaps spdlog's default logger for one whose sink appends each message to a shared list, and
 * restores the earlier logger at destruction. The capture and its sink share ownership of the
 * list, so a logger still held elsewhere can write to it after the capture is gone.
 */
#include "tests/support/log_capture.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <mutex>

namespace lanternwick::testing {

struct LogCapture::Store {
  mutable std::mutex mutex;
  std::vector<std::string> lines;  // guarded by mutex
};

namespace {

class RecordingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit RecordingSink(std::shared_ptr<LogCapture::Store> store) : store_(std::move(store)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // The payload is a view that need not outlive the call, so its text is copied.
    std::string line(msg.payload.data(), msg.payload.size());
    std::lock_guard lock(store_->mutex);
    store_->lines.push_back(std::move(line));
  }
  void flush_() override {}

 private:
  std::shared_ptr<LogCapture::Store> store_;
};

}  // namespace

LogCapture::LogCapture() : store_(std::make_shared<Store>()), previous_(spdlog::default_logger()) {
  auto logger =
      std::make_shared<spdlog::logger>("capture", std::make_shared<RecordingSink>(store_));
  // A new spdlog logger starts at info, which would drop trace and debug lines before they reach
  // the sink.
  logger->set_level(spdlog::level::trace);
  spdlog::set_default_logger(std::move(logger));
}

LogCapture::~LogCapture() { spdlog::set_default_logger(previous_); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(store_->mutex);
  return store_->lines;
}

std::vector<std::string> LogCapture::lines_with(std::string_view needle) const {
  std::vector<std::string> found;
  // lines() returns a copy, so moving strings out of it leaves the record intact.
  for (auto& line : lines()) {
    if (line.find(needle) != std::string::npos) found.push_back(std::move(line));
  }
  return found;
}

}  // namespace lanternwick::testing

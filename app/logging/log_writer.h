#pragma once
// LogWriter: the non-blocking writer between the emitting threads and the log file.
//
// Emitting threads hand finished lines to try_push, which queues them and returns at once: it
// takes one short lock and never waits for the file. The queue holds at most `capacity` lines
// (128,000 in the application); a line that arrives while it is full is dropped and counted, and
// the lines already queued are kept. One writer thread, started by the constructor, moves the
// queued lines to the DailyLogFile in batches.
//
// flush(deadline) waits until every line queued before the call is written to the file (or the
// deadline passes). The destructor writes what is still queued and joins the writer thread; the
// application keeps its writer for the whole process (the log guard slot) and never destroys it.
//
// Thread-safety: try_push, flush and dropped may be called from any thread at once.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/logging/daily_log_file.h"

namespace lanternwick::app {

inline constexpr std::size_t kLogQueueCapacity = 128000;

struct LogLine {
  DailyLogFile::TimePoint at;
  std::string text;  // the whole line with its newline
};

class LogWriter {
 public:
  explicit LogWriter(std::unique_ptr<DailyLogFile> file, std::size_t capacity = kLogQueueCapacity);
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // False when the line was dropped (queue full, or the writer is stopping).
  bool try_push(LogLine line) noexcept;

  // True when every line queued before the call is in the file; false when `deadline` came
  // first.
  bool flush(std::chrono::steady_clock::time_point deadline);

  // Lines dropped so far.
  std::uint64_t dropped() const;

  // Test seam: while held, the writer thread takes nothing from the queue (a stalled disk).
  void hold_for_testing(bool held);

 private:
  void run(std::stop_token stop);

  std::unique_ptr<DailyLogFile> file_;  // used by the writer thread only
  const std::size_t capacity_;

  mutable std::mutex mutex_;
  std::condition_variable_any wake_;    // the writer: lines queued, released, stop
  std::condition_variable written_cv_;  // flushers: a batch reached the file
  std::vector<LogLine> queue_;          // guarded by mutex_
  std::uint64_t queued_total_ = 0;      // guarded by mutex_; lines ever accepted
  std::uint64_t written_total_ = 0;     // guarded by mutex_; lines ever written
  std::uint64_t dropped_ = 0;           // guarded by mutex_
  bool held_ = false;                   // guarded by mutex_
  bool stopping_ = false;               // guarded by mutex_

  std::jthread thread_;  // last: starts after every member above exists
};

}  // namespace lanternwick::app

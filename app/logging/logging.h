#pragma once
// The application's log: every event of core/log goes, through the target filter, to the daily
// file of the log folder via the non-blocking LogWriter.
//
// A line is: UTC time stamp (RFC 3339, microseconds, "Z"), the level (five characters, right
// aligned), one space and the event as log::format_event writes it ("<target>: <message> k=v"),
// with no colour codes.
//
// Two process-wide set-once slots (SetOnce): the log path (log folder + "vazuzozoze-zada.log",
// without a date), which the log-path command reads, and the log guard, which keeps the writer
// alive for the whole process. start_logging fills both; later starts keep the first values.
//
// Call start_logging once, on the main thread, at the very start of the process; everything else
// here may be called from any thread.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/logging/log_filter.h"
#include "app/logging/log_writer.h"
#include "app/logging/set_once.h"
#include "app/platform/environment.h"
#include "core/error/error.h"
#include "core/runtime/clock.h"

namespace lanternwick::app {

// Target of the application's own events.
inline constexpr std::string_view kAppLogTarget = "vazuzozoze_zada";

SetOnce<std::filesystem::path>& log_path_slot();
SetOnce<std::shared_ptr<LogWriter>>& log_guard_slot();

// One line of the file, newline included.
std::string format_log_line(DailyLogFile::TimePoint at, log::Level level, std::string_view event);

struct LoggingSetup {
  std::filesystem::path folder;  // the log folder
  EnvReader env = process_environment();
  std::shared_ptr<Clock> clock;  // stamps and file days; the system clock when null
  std::size_t queue_capacity = kLogQueueCapacity;
};

// Start-up's logging steps in order: the log path slot; the daily file (its error is returned,
// and nothing further is done); the writer, kept in the guard slot (when the slot is already
// full the new writer is released at once and the first one stays in charge); the filter from
// the environment; the event route. Answers the writer in charge.
Result<std::shared_ptr<LogWriter>> start_logging(const LoggingSetup& setup);

// Sends every core log event that `filter` admits to `writer`, stamped by `clock` (spdlog's
// default logger and log::set_target_filter). Replaces any earlier route.
void route_log_events(std::shared_ptr<LogWriter> writer, std::shared_ptr<Clock> clock,
                      const LogFilter& filter);

// Flushes the writer in the guard slot, waiting at most `bound`. False when there is none or the
// time ran out.
bool flush_log(std::chrono::steady_clock::duration bound);

}  // namespace lanternwick::app

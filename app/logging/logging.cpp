/*
 * Connects spdlog to the daily log file. start_logging() fills the path slot, opens the day's
 * file, places a LogWriter in the guard slot and routes events last. From then on an event the
 * target filter admits reaches QueueSink, which stamps and formats it on the emitting thread and
 * queues it for the writer thread. flush_log() finds that same writer through the guard slot.
 */
#include "app/logging/logging.h"

#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>

namespace lanternwick::app {
namespace {

// log::Level has nothing above kError, so critical is folded into it; trace takes the default
// branch.
log::Level from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::critical:
    case spdlog::level::err:
      return log::Level::kError;
    case spdlog::level::warn:
      return log::Level::kWarn;
    case spdlog::level::info:
      return log::Level::kInfo;
    case spdlog::level::debug:
      return log::Level::kDebug;
    default:
      return log::Level::kTrace;
  }
}

std::string_view level_text(log::Level level) {
  switch (level) {
    case log::Level::kError:
      return "ERROR";
    case log::Level::kWarn:
      return " WARN";
    case log::Level::kInfo:
      return " INFO";
    case log::Level::kDebug:
      return "DEBUG";
    case log::Level::kTrace:
      return "TRACE";
  }
  return " INFO";
}

// The sink of the application's logger: formats on the emitting thread, queues without waiting.
class QueueSink final : public spdlog::sinks::sink {
 public:
  QueueSink(std::shared_ptr<LogWriter> writer, std::shared_ptr<Clock> clock)
      : writer_(std::move(writer)), clock_(std::move(clock)) {}

  void log(const spdlog::details::log_msg& msg) override {
    try {
      // One clock reading serves both the printed stamp and LogLine::at, so a line formatted
      // around midnight still goes into the file of the date it shows.
      const auto at = clock_->wall_now();
      std::string_view event(msg.payload.data(), msg.payload.size());
      (void)writer_->try_push(LogLine{at, format_log_line(at, from_spdlog(msg.level), event)});
    } catch (...) {
      // Out of memory: the line is lost (spdlog would print the failure on stderr).
    }
  }
  // Waits up to one second for the lines queued so far. The interface returns nothing, so a
  // timeout goes unreported.
  void flush() override {
    (void)writer_->flush(std::chrono::steady_clock::now() + std::chrono::seconds(1));
  }
  // Patterns and formatters are ignored because format_log_line() alone fixes the layout.
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  std::shared_ptr<LogWriter> writer_;
  std::shared_ptr<Clock> clock_;
};

}  // namespace

SetOnce<std::filesystem::path>& log_path_slot() {
  // A function-local static is built on first use, and the language makes that safe when several
  // threads arrive together.
  static SetOnce<std::filesystem::path> slot;
  return slot;
}

SetOnce<std::shared_ptr<LogWriter>>& log_guard_slot() {
  static SetOnce<std::shared_ptr<LogWriter>> slot;
  return slot;
}

std::string format_log_line(DailyLogFile::TimePoint at, log::Level level, std::string_view event) {
  using namespace std::chrono;
  // Flooring first to microseconds and then to days keeps the remainder between zero and 24 hours,
  // even before 1970. A remainder of 7 h 8 min 9 s and 42 µs prints as "07:08:09.000042Z", the
  // fraction padded to six digits.
  const auto micros = floor<microseconds>(at);
  const auto day = floor<days>(micros);
  const year_month_day ymd{day};
  const hh_mm_ss hms{micros - day};
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02uT%02d:%02d:%02d.%06lldZ ",
                static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()),
                static_cast<long long>(hms.subseconds().count()));
  std::string line;
  // For a four-digit year the stamp takes 28 characters, the level 5, the space and newline 2: 35
  // in all, so 40 plus the event avoids a second allocation.
  line.reserve(40 + event.size());
  line += stamp;
  line += level_text(level);
  line += ' ';
  line += event;
  line += '\n';
  return line;
}

void route_log_events(std::shared_ptr<LogWriter> writer, std::shared_ptr<Clock> clock,
                      const LogFilter& filter) {
  if (!clock) clock = Clock::system();
  auto logger = std::make_shared<spdlog::logger>(
      std::string(kAppLogTarget), std::make_shared<QueueSink>(std::move(writer), std::move(clock)));
  // The target filter alone decides; the logger passes whatever reaches it.
  logger->set_level(spdlog::level::trace);
  // Set ahead of the logger, so the new sink starts with its filter already in place.
  log::set_target_filter(filter.as_target_filter());
  spdlog::set_default_logger(std::move(logger));
}

Result<std::shared_ptr<LogWriter>> start_logging(const LoggingSetup& setup) {
  // The same clock picks the first file's day and later stamps the lines, so the two agree under a
  // substituted clock as well.
  auto clock = setup.clock ? setup.clock : Clock::system();
  (void)log_path_slot().set(setup.folder / std::string(kLogFilePrefix));

  auto file = DailyLogFile::open(setup.folder, std::string(kLogFilePrefix), clock->wall_now());
  if (!file) return fail(std::move(file.error()));
  auto writer = std::make_shared<LogWriter>(std::move(*file), setup.queue_capacity);
  // Returning from this branch also skips route_log_events(), so a second start changes neither
  // the running filter nor its clock. The surplus writer's thread is joined when its last
  // shared_ptr goes.
  if (!log_guard_slot().set(writer)) {
    // Logging is already running: the first writer stays in charge, this one goes.
    return *log_guard_slot().get();
  }
  route_log_events(writer, clock, LogFilter::from_environment(setup.env));
  return writer;
}

bool flush_log(std::chrono::steady_clock::duration bound) {
  const auto* guard = log_guard_slot().get();
  // Without a completed start_logging() there is no writer to wait for.
  if (guard == nullptr || !*guard) return false;
  // The bound becomes a steady-clock deadline, so setting the system time does not stretch or cut
  // the wait.
  return (*guard)->flush(std::chrono::steady_clock::now() + bound);
}

}  // namespace lanternwick::app

#include "app/shell/setup/transfer_maintenance.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/logging/logging.h"
#include "core/log/log.h"
#include "core/runtime/exception_reporter.h"

namespace lanternwick::shell {

namespace {

// The outcome of one pass, handed from the blocking pool back to the maintenance task.
struct PassOutcome {
  std::mutex mutex;
  std::condition_variable_any done_cv;
  bool done = false;                          // guarded by mutex
  std::optional<Result<std::size_t>> result;  // guarded by mutex
  std::optional<std::string> failure;         // guarded by mutex; what the pass threw
};

std::string exception_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Runs `pass` on `pool` and waits for it; false when `stop` came first (the pass then finishes
// on its own and its outcome is dropped).
bool run_one_pass(std::stop_token stop, const MaintenancePass& pass, BlockingPool& pool) {
  auto outcome = std::make_shared<PassOutcome>();
  pool.submit([outcome, pass] {
    std::optional<Result<std::size_t>> result;
    std::optional<std::string> failure;
    try {
      result = pass();
    } catch (...) {
      auto error = std::current_exception();
      failure = exception_text(error);
      report_boundary_exception(error);
    }
    {
      std::lock_guard lock(outcome->mutex);
      outcome->result = std::move(result);
      outcome->failure = std::move(failure);
      outcome->done = true;
    }
    outcome->done_cv.notify_all();
  });
  std::unique_lock lock(outcome->mutex);
  if (!outcome->done_cv.wait(lock, stop, [&] { return outcome->done; })) return false;
  if (outcome->failure) {
    log::warn(app::kAppLogTarget, "transfer maintenance task failed",
              {{"error", *outcome->failure}});
  } else if (outcome->result && !*outcome->result) {
    log::warn(app::kAppLogTarget, "transfer maintenance failed",
              {{"error", outcome->result->error().display()}});
  }
  return true;
}

}  // namespace

void run_maintenance_loop(std::stop_token stop, MaintenancePass pass, MaintenanceOptions options) {
  const auto period = options.period > std::chrono::nanoseconds::zero()
                          ? options.period
                          : std::chrono::nanoseconds(std::chrono::seconds(300));
  auto clock = options.clock ? options.clock : Clock::system();
  auto blocking = options.blocking ? options.blocking : std::make_shared<BlockingPool>(1);
  const auto origin = clock->steady_now();
  auto next = origin + period;
  for (;;) {
    const auto now = clock->steady_now();
    if (now < next && !clock->sleep_for(stop, next - now)) return;
    if (stop.stop_requested()) return;
    if (!run_one_pass(stop, pass, *blocking)) return;
    // The next point of the grid after the pass; ticks the pass outlasted are skipped.
    const auto after = clock->steady_now();
    next = origin + ((after - origin) / period + 1) * period;
  }
}

void run_transfer_maintenance(TaskPool& pool, transfer::TransferManager transfers,
                              MaintenanceOptions options) {
  pool.spawn("transfer maintenance", [transfers = std::move(transfers),
                                      options = std::move(options)](std::stop_token stop) {
    run_maintenance_loop(
        stop, [transfers] { return transfers.apply_retention(); }, options);
  });
}

}  // namespace lanternwick::shell

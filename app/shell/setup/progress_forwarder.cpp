#include "app/shell/setup/progress_forwarder.h"

#include <utility>

#include "app/commands/answers/transfer_answers.h"
#include "app/logging/logging.h"
#include "app/shell/tray/tray_controller.h"
#include "core/log/log.h"

namespace lanternwick::shell {

namespace {

using transfer::TransferProgress;
using transfer::TransferProgressState;

bool is_moving(TransferProgressState state) {
  return state == TransferProgressState::Queued || state == TransferProgressState::Running ||
         state == TransferProgressState::Finalizing;
}

// The first point of the grid `origin + k * period` (k >= 1) that lies after `now`.
std::chrono::steady_clock::time_point next_on_grid(std::chrono::steady_clock::time_point origin,
                                                   std::chrono::nanoseconds period,
                                                   std::chrono::steady_clock::time_point now) {
  if (now < origin) return origin;
  const auto periods = (now - origin) / period + 1;
  return origin + periods * period;
}

}  // namespace

ProgressMerger::ProgressMerger(Emit emit) : emit_(std::move(emit)) {}

void ProgressMerger::on_record(const TransferProgress& record) {
  if (is_moving(record.state)) {
    pending_.insert_or_assign(record.transfer_id, record);
    return;
  }
  pending_.erase(record.transfer_id);
  emit_(record);
}

void ProgressMerger::on_tick() {
  if (pending_.empty()) return;
  for (const auto& [id, record] : pending_) emit_(record);
  // clear() keeps the buckets, so a steady set of moving transfers allocates no table anew.
  pending_.clear();
}

void show_transfer_notification(host::AppHandle& app, const TransferProgress& record) {
  if (record.state != TransferProgressState::Completed) return;
  // Posted, not shown: a slow or hung daemon must not hold up the progress of every transfer.
  app.notifier().post("Transfer complete", "Transfer " + record.transfer_id + " finished.");
}

void forward_record(host::AppHandle& app, ProgressMerger& merger, const TransferProgress& record) {
  update_tray_tooltip(app, record);
  show_transfer_notification(app, record);
  merger.on_record(record);
}

void run_progress_forwarder(std::stop_token stop, host::AppHandle& app,
                            Broadcast<TransferProgress>::Receiver receiver,
                            ProgressForwarderTimings timings) {
  const auto period = timings.tick > std::chrono::nanoseconds::zero()
                          ? timings.tick
                          : std::chrono::nanoseconds(std::chrono::milliseconds(100));
  ProgressMerger merger([&app](const TransferProgress& record) {
    auto event = commands::transfer_progress_event(kTransferProgressEvent, record);
    app.emit(event.name, event.payload);
  });
  const auto origin = std::chrono::steady_clock::now();
  auto next_tick = origin;  // the first tick completes at once
  for (;;) {
    auto got = receiver.recv(stop, next_tick);
    if (got.lagged > 0) {
      log::warn(app::kAppLogTarget, "transfer-progress subscriber lagged",
                {{"lagged", got.lagged}});
    } else if (got.value) {
      forward_record(app, merger, *got.value);
    } else if (got.status == WaitStatus::kClosed || got.status == WaitStatus::kStopped) {
      return;
    }
    // Checked after every receive, not only on a time-out, so that a steady stream of records
    // cannot hold the ticks back.
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_tick) {
      merger.on_tick();
      next_tick = next_on_grid(origin, period, now);
    }
  }
}

void forward_transfer_progress(TaskPool& pool, std::shared_ptr<host::AppHandle> app,
                               transfer::TransferManager transfers,
                               ProgressForwarderTimings timings) {
  auto receiver = transfers.subscribe();
  pool.spawn("transfer-progress forwarder", [app = std::move(app), receiver = std::move(receiver),
                                             timings](std::stop_token stop) mutable {
    run_progress_forwarder(stop, *app, std::move(receiver), timings);
  });
}

}  // namespace lanternwick::shell

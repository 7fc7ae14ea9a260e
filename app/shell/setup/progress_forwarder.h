#pragma once
// The progress forwarder: carries the transfer engine's progress records to the front end as
// "transfer-progress" events.
//
// Records of moving transfers (Queued, Running, Finalizing) are merged per transfer and sent once
// per tick of a 100 ms grid, the latest record of each transfer winning; records of any other
// state go out at once, and the pending record of their transfer is dropped unsent, so the page
// never sees a merged update after a transfer's final record. Every record received also refreshes
// the tray tooltip and may raise a desktop notification (Completed only).
//
// The ticks lie on a grid that starts when the forwarder starts (the first tick at once); a
// forwarder that falls behind skips the missed ticks instead of bursting. A receiver that lags
// behind the broadcast loses the overwritten records for good and logs one warning per lag.
//
// Payloads are never logged.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/host/app_handle.h"
#include "core/runtime/broadcast.h"
#include "core/runtime/task_pool.h"
#include "core/transfer/queue/transfer_manager.h"
#include "core/transfer/queue/transfer_progress.h"

namespace lanternwick::shell {

inline constexpr std::string_view kTransferProgressEvent = "transfer-progress";

struct ProgressForwarderTimings {
  std::chrono::nanoseconds tick = std::chrono::milliseconds(100);
};

// The merge table. Belongs to one thread; no lock.
class ProgressMerger {
 public:
  using Emit = std::function<void(const transfer::TransferProgress&)>;

  explicit ProgressMerger(Emit emit);

  // A moving record replaces its transfer's pending one; any other is emitted at once, after
  // dropping its transfer's pending record.
  void on_record(const transfer::TransferProgress& record);
  // Emits every pending record (in no defined order across transfers) and empties the table.
  void on_tick();

  std::size_t pending() const noexcept { return pending_.size(); }

 private:
  Emit emit_;
  std::unordered_map<std::string, transfer::TransferProgress> pending_;
};

// Completed: one notification "Transfer complete" / "Transfer {id} finished.", posted to the
// notifier (it does not wait for the desktop); a failure to show it is dropped. No other state
// notifies.
void show_transfer_notification(host::AppHandle& app, const transfer::TransferProgress& record);

// What the forwarder does with one received record: the tooltip, the notification, the merge.
void forward_record(host::AppHandle& app, ProgressMerger& merger,
                    const transfer::TransferProgress& record);

// The forwarder's loop over `receiver` on the calling thread. Returns when the broadcast is
// closed (pending records are dropped) or `stop` is requested.
void run_progress_forwarder(std::stop_token stop, host::AppHandle& app,
                            Broadcast<transfer::TransferProgress>::Receiver receiver,
                            ProgressForwarderTimings timings = {});

// Subscribes to `transfers` now (records published from here on reach the page) and runs the
// loop as a task of `pool`, holding `app` for as long as it runs.
void forward_transfer_progress(TaskPool& pool, std::shared_ptr<host::AppHandle> app,
                               transfer::TransferManager transfers,
                               ProgressForwarderTimings timings = {});

}  // namespace lanternwick::shell

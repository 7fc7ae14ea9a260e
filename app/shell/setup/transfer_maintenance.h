#pragma once
// Transfer maintenance: the retention pass (finished transfers older than 30 days, orphan jobs,
// the store's own maintenance) every 300 s, on the blocking pool.
//
// Passes lie on a grid that starts when maintenance starts: the first runs one period after the
// start, not at it. Passes never overlap: the next tick is awaited only after a pass finished, and
// a pass that outlasts periods is followed by the next point of the grid, never by a burst of the
// missed ones. A pass that fails logs "transfer maintenance failed" {error}; one that throws logs
// "transfer maintenance task failed" {error} (and goes to the process's exception reporter); the
// next pass comes at the next tick either way.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>

#include "core/error/error.h"
#include "core/runtime/clock.h"
#include "core/runtime/task_pool.h"
#include "core/transfer/queue/transfer_manager.h"

namespace lanternwick::shell {

struct MaintenanceOptions {
  std::chrono::nanoseconds period = std::chrono::seconds(300);
  // Where the grid's time comes from and the waits between passes sleep.
  std::shared_ptr<Clock> clock = Clock::system();
  // Where the passes run; null: a pool of one thread of the maintenance task's own.
  std::shared_ptr<BlockingPool> blocking;
};

// One pass; answers how many transfers it removed.
using MaintenancePass = std::function<Result<std::size_t>()>;

// The loop on the calling thread, until `stop` is requested.
void run_maintenance_loop(std::stop_token stop, MaintenancePass pass, MaintenanceOptions options);

// The loop over `transfers.apply_retention()` as a task of `pool`.
void run_transfer_maintenance(TaskPool& pool, transfer::TransferManager transfers,
                              MaintenanceOptions options = {});

}  // namespace lanternwick::shell

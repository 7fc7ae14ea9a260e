#pragma once
// The enqueue of many uploads as the commands make it, shared by the queue benchmark (its figure)
// and the retry benchmark (its peer): the job row and the queued transfer rows saved in one
// transaction in a real "state.db", the queue slots reserved at once, each transfer's control
// registered and its job submitted into the upload gate. The jobs' bodies take their scheduler slot
// and then idle until stopped, so the gate's permits are held and the other jobs stay queued.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "core/error/error.h"
#include "core/state/store.h"
#include "core/transfer/queue/job_guards.h"
#include "core/transfer/queue/transfer_manager.h"

namespace lanternwick::bench {

// A job that holds its scheduler slot and idles until it is stopped.
inline void idle_job(transfer::JobContext& job) {
  auto permit = transfer::acquire_scheduler_slot(job);
  if (!permit) return;
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait(lock, job.stop_token(), [] { return false; });
}

[[noreturn]] inline void die_on(const std::string& what, const CoreError& error) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), error.display().c_str());
  std::exit(1);
}

// The enqueue of `files` uploads into `manager` over `store`; answers the seconds spent saving
// rows.
inline double enqueue_uploads(const transfer::TransferManager& manager, state::TransferStore& store,
                              std::size_t files) {
  const auto start = std::chrono::steady_clock::now();
  state::PersistedTransferJob job;
  job.id = "bench-job";
  job.kind = state::TransferKind::Upload;
  job.room_id = "room-1";
  job.label = std::to_string(files) + " files";
  if (auto saved = store.save_transfer_job(job); !saved) die_on("save job", saved.error());
  std::vector<state::PersistedTransfer> rows;
  rows.reserve(files);
  for (std::size_t i = 0; i < files; ++i) {
    state::PersistedTransfer t;
    t.id = "transfer-" + std::to_string(i);
    t.kind = state::TransferKind::Upload;
    t.job_id = job.id;
    t.room_id = job.room_id;
    t.file_name = "file-" + std::to_string(i) + ".mov";
    t.local_path = "/media/shoot/" + t.file_name;
    t.folder_path = "dailies";
    t.total_bytes = 1 << 20;
    t.source_modified_ns = 1700000000000000000;
    rows.push_back(std::move(t));
  }
  // The commands save a batch's rows in one transaction.
  auto saved = store.save_transfers(rows);
  if (!saved) die_on("save transfers", saved.error());
  for (const auto& row : *saved) {
    if (!row) die_on("save transfer", row.error());
  }
  const double saving =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto slots = manager.reserve_queue_slots(files);
  if (!slots) die_on("reserve queue slots", slots.error());
  for (std::size_t i = 0; i < files; ++i) {
    if (auto set = manager.set_control(rows[i].id, {}); !set) die_on("set control", set.error());
    manager.submit_job(rows[i].id, state::TransferKind::Upload, std::move((*slots)[i]), idle_job);
  }
  return saving;
}

}  // namespace lanternwick::bench

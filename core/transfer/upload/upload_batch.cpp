#include "core/transfer/upload/upload_batch.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/runtime/random_uuid.h"
#include "core/transfer/policy/clock_readings.h"
#include "core/transfer/upload/put/upload_source.h"

namespace lanternwick::transfer {
namespace {

// The files of one run that passed their checks, side by side: rows are saved as one span.
struct Run {
  std::vector<std::size_t> indexes;
  std::vector<state::PersistedTransfer> rows;
  std::vector<QueueSlotPermit> slots;

  bool empty() const { return rows.empty(); }
  void add(std::size_t index, PreparedUpload prepared) {
    indexes.push_back(index);
    rows.push_back(std::move(prepared.row));
    slots.push_back(std::move(prepared.slot));
  }
  void clear() {
    indexes.clear();
    rows.clear();
    slots.clear();  // gives back the slots of files that did not get a job
  }
};

// The batch's job row as it must be before its transfers are saved: a prune may have removed it
// while no transfer named it yet (the caller made it before the first file was checked).
Result<void> keep_job(state::TransferStore& store, const state::PersistedTransferJob& job) {
  auto found = store.load_transfer_job(job.id);
  if (!found) return fail(std::move(found.error()));
  if (*found) return {};
  return store.save_transfer_job(job);
}

void queue_run(const TransferManager& manager, const state::PersistedTransferJob& job, Run& run,
               std::vector<Result<EnqueuedUpload>>& outcomes) {
  Result<std::vector<Result<void>>> saved;
  {
    std::lock_guard rows_lock(manager.job_rows_lock());
    auto kept = keep_job(manager.store(), job);
    if (kept) {
      saved = manager.store().save_transfers(run.rows);
    } else {
      saved = fail(std::move(kept.error()));
    }
  }
  for (std::size_t k = 0; k < run.rows.size(); ++k) {
    Result<EnqueuedUpload>& outcome = outcomes[run.indexes[k]];
    if (!saved) {
      outcome = fail(saved.error());
      continue;
    }
    if (!(*saved)[k]) {
      outcome = fail(std::move((*saved)[k].error()));
      continue;
    }
    state::PersistedTransfer& row = run.rows[k];
    if (auto set = manager.set_control(row.id, TransferControl{}); !set) {
      outcome = fail(std::move(set.error()));
      continue;
    }
    EnqueuedUpload queued{job.id, row.id};
    std::optional<std::string> folder = row.folder_path;
    manager.spawn_upload_job(std::move(row), std::move(folder), std::move(run.slots[k]));
    outcome = std::move(queued);
  }
  run.clear();
}

}  // namespace

Result<PreparedUpload> prepare_upload(const TransferManager& manager,
                                      const state::PersistedTransferJob& job,
                                      UploadRequest request) {
  // Dropped on every early return, which gives the slot back at once.
  auto slots = manager.reserve_queue_slots(1);
  if (!slots) return fail(std::move(slots.error()));

  const std::string& path_text = request.file_path.native();
  auto file = check_queueable_file(request.file_path);
  if (!file) return fail(std::move(file.error()));

  std::string transfer_id = random_uuid_v4();
  auto modified_ns = upload_source_modified_ns(file->modified);
  if (!modified_ns) return fail(std::move(modified_ns.error()));

  PreparedUpload prepared{{}, std::move(slots->front())};
  state::PersistedTransfer& row = prepared.row;
  row.id = std::move(transfer_id);
  row.kind = state::TransferKind::Upload;
  row.job_id = job.id;
  row.room_id = std::move(request.room_id);
  row.file_name = file->name;
  row.local_path = path_text;
  row.folder_path = std::move(request.folder_path);
  row.total_bytes = file->size;
  row.source_modified_ns = *modified_ns;
  row.transferred_bytes = 0;
  row.state = state::PersistedTransferState::Queued;
  row.updated_at = store_time_now(manager.clock());
  row.attempts = 0;
  return prepared;
}

std::vector<Result<EnqueuedUpload>> queue_upload_batch(const TransferManager& manager,
                                                       const state::PersistedTransferJob& job,
                                                       std::vector<UploadRequest> files) {
  std::vector<Result<EnqueuedUpload>> outcomes(files.size());
  Run run;
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto prepared = prepare_upload(manager, job, std::move(files[i]));
    if (!prepared) {
      outcomes[i] = fail(std::move(prepared.error()));
      continue;
    }
    run.add(i, std::move(*prepared));
    if (run.rows.size() == kUploadBatchRows) queue_run(manager, job, run, outcomes);
  }
  if (!run.empty()) queue_run(manager, job, run, outcomes);
  return outcomes;
}

}  // namespace lanternwick::transfer

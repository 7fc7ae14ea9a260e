#include "core/transfer/upload/upload_batch.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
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
  void reserve(std::size_t files) {
    indexes.reserve(files);
    rows.reserve(files);
    slots.reserve(files);
  }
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

// The run's rows saved under the job-rows lock, the job row kept first.
Result<std::vector<Result<void>>> save_run(const TransferManager& manager,
                                           const state::PersistedTransferJob& job, const Run& run) {
  std::lock_guard rows_lock(manager.job_rows_lock());
  if (auto kept = keep_job(manager.store(), job); !kept) return fail(std::move(kept.error()));
  return manager.store().save_transfers(run.rows);
}

// Each file of a run whose save is `saved`: its outcome, and for a saved row its control and job.
void start_run(const TransferManager& manager, const state::PersistedTransferJob& job, Run& run,
               const Result<std::vector<Result<void>>>& saved,
               std::vector<Result<EnqueuedUpload>>& outcomes) {
  for (std::size_t k = 0; k < run.rows.size(); ++k) {
    Result<EnqueuedUpload>& outcome = outcomes[run.indexes[k]];
    if (!saved) {
      outcome = fail(saved.error());
      continue;
    }
    if (!(*saved)[k]) {
      outcome = fail((*saved)[k].error());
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

// Saves runs in order on the caller's thread and starts each saved run on a helper thread while
// the next is checked and saved: the runs start in order, one at a time, and finish() returns
// once the last has started. Each run writes only its own files' outcomes.
class RunStarter {
 public:
  RunStarter(const TransferManager& manager, const state::PersistedTransferJob& job,
             std::vector<Result<EnqueuedUpload>>& outcomes)
      : manager_(manager), job_(job), outcomes_(outcomes) {}
  RunStarter(const RunStarter&) = delete;
  RunStarter& operator=(const RunStarter&) = delete;
  // Waits without taking the helper's error: an exception already on its way out goes first.
  ~RunStarter() {
    if (starting_.valid()) starting_.wait();
  }

  void queue(Run& run) {
    auto outcome = save_run(manager_, job_, run);
    auto saved = std::make_shared<SavedRun>(SavedRun{std::move(run), std::move(outcome)});
    run = Run{};
    finish();
    try {
      starting_ = std::async(std::launch::async, [this, saved] { start(*saved); });
    } catch (const std::system_error&) {
      start(*saved);  // no thread to be had: the run starts here instead
    }
  }

  void finish() {
    if (starting_.valid()) starting_.get();
  }

 private:
  const TransferManager& manager_;
  const state::PersistedTransferJob& job_;
  std::vector<Result<EnqueuedUpload>>& outcomes_;
  struct SavedRun {
    Run run;
    Result<std::vector<Result<void>>> saved;
  };

  void start(SavedRun& saved) { start_run(manager_, job_, saved.run, saved.saved, outcomes_); }

  std::future<void> starting_;
};

}  // namespace

Result<PreparedUpload> prepare_upload(const TransferManager& manager,
                                      const state::PersistedTransferJob& job,
                                      UploadRequest request, std::string transfer_id) {
  // Dropped on every early return, which gives the slot back at once.
  auto slots = manager.reserve_queue_slots(1);
  if (!slots) return fail(std::move(slots.error()));

  const std::string& path_text = request.file_path.native();
  auto file = request.metadata ? check_queueable_file(request.file_path, *request.metadata)
                               : check_queueable_file(request.file_path);
  if (!file) return fail(std::move(file.error()));

  auto modified_ns = upload_source_modified_ns(file->modified);
  if (!modified_ns) return fail(std::move(modified_ns.error()));

  PreparedUpload prepared{{}, std::move(slots->front())};
  state::PersistedTransfer& row = prepared.row;
  row.id = std::move(transfer_id);
  row.kind = state::TransferKind::Upload;
  row.job_id = job.id;
  row.room_id = std::move(request.room_id);
  row.file_name = std::move(file->name);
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
  RunStarter starter(manager, job, outcomes);
  // The ids of a run are drawn together, as the random source is one system call however many.
  std::vector<std::string> ids;
  std::size_t next_id = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (next_id == ids.size()) {
      ids = random_uuids_v4(std::min(kUploadBatchRows, files.size() - i));
      next_id = 0;
    }
    if (run.empty()) run.reserve(std::min(kUploadBatchRows, files.size() - i));
    auto prepared = prepare_upload(manager, job, std::move(files[i]), std::move(ids[next_id++]));
    if (!prepared) {
      outcomes[i] = fail(std::move(prepared.error()));
      continue;
    }
    run.add(i, std::move(*prepared));
    if (run.rows.size() == kUploadBatchRows) starter.queue(run);
  }
  if (!run.empty()) starter.queue(run);
  starter.finish();
  return outcomes;
}

}  // namespace lanternwick::transfer

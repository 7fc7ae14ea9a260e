#include "core/transfer/upload/upload_batch.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/runtime/random_uuid.h"
#include "core/transfer/policy/clock_readings.h"
#include "core/transfer/queue/queued_start.h"
#include "core/transfer/upload/put/upload_source.h"

namespace lanternwick::transfer {

// The files of one run that passed their checks, side by side: rows are saved as one span.
struct UploadBatchRun {
  std::vector<std::size_t> indexes;  // each file's place in the batch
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
};

namespace {

// The batch's job row as it must be before its transfers are saved: a prune may have removed it
// while no transfer named it yet (the caller made it before the first file was checked).
Result<void> keep_job(state::TransferStore& store, const state::PersistedTransferJob& job) {
  auto found = store.load_transfer_job(job.id);
  if (!found) return fail(std::move(found.error()));
  if (*found) return {};
  return store.save_transfer_job(job);
}

// The run's rows saved under the job-rows lock, the job row kept first; each row's control
// installed before the save, and withdrawn again from a row that was not stored.
Result<std::vector<Result<void>>> save_run(const TransferManager& manager,
                                           const state::PersistedTransferJob& job,
                                           const UploadBatchRun& run) {
  const auto withdraw = [&](std::size_t k) {
    withdraw_control(manager, run.rows[k].id, TransferControl{}, TransferControl{});
  };
  for (std::size_t k = 0; k < run.rows.size(); ++k) {
    if (auto installed = install_control(manager, run.rows[k].id, TransferControl{}); !installed) {
      for (std::size_t i = 0; i < k; ++i) withdraw(i);
      return fail(std::move(installed.error()));
    }
  }
  Result<std::vector<Result<void>>> saved = [&]() -> Result<std::vector<Result<void>>> {
    std::lock_guard rows_lock(manager.job_rows_lock());
    if (auto kept = keep_job(manager.store(), job); !kept) return fail(std::move(kept.error()));
    return manager.store().save_transfers(run.rows);
  }();
  for (std::size_t k = 0; k < run.rows.size(); ++k) {
    if (!saved || !(*saved)[k]) withdraw(k);
  }
  return saved;
}

// Each file of a run whose save is `saved`: its outcome (outcomes[k] for run.rows[k]), and for a
// saved row whose control allows it its job. A start that throws fails the saved rows it had not
// yet handed to their jobs. The slots of files that got no job go back at the end.
void start_run(const TransferManager& manager, const state::PersistedTransferJob& job,
               UploadBatchRun& run, const Result<std::vector<Result<void>>>& saved,
               std::vector<Result<EnqueuedUpload>>& outcomes) {
  outcomes.resize(run.rows.size());
  const auto refusal = [&](std::size_t k) -> std::optional<CoreError> {
    if (!saved) return saved.error();
    if (!(*saved)[k]) return (*saved)[k].error();
    return std::nullopt;
  };
  std::size_t k = 0;
  // The outcome of run.rows[k] while it is being started (its row moves to the job).
  std::optional<EnqueuedUpload> starting;
  try {
    for (; k < run.rows.size(); ++k) {
      Result<EnqueuedUpload>& outcome = outcomes[k];
      if (auto refused = refusal(k)) {
        outcome = fail(std::move(*refused));
        continue;
      }
      state::PersistedTransfer& row = run.rows[k];
      starting = EnqueuedUpload{job.id, row.id};
      auto start = may_start_job(manager, row.id);
      if (!start) {
        starting.reset();
        manager.fail_transfer(row.id, start.error());
        outcome = fail(std::move(start.error()));
        continue;
      }
      if (*start) {
        std::optional<std::string> folder = row.folder_path;
        manager.spawn_upload_job(std::move(row), std::move(folder), std::move(run.slots[k]));
      }
      outcome = std::move(*starting);
      starting.reset();
    }
  } catch (...) {
    const CoreError error = panic_error(std::current_exception());
    for (; k < run.rows.size(); ++k) {
      if (auto refused = refusal(k)) {
        outcomes[k] = fail(std::move(*refused));
        continue;
      }
      fail_unstarted(manager, starting ? starting->transfer_id : run.rows[k].id, error);
      starting.reset();
      outcomes[k] = fail(error);
    }
  }
  // The places stay for the outcomes.
  run.rows.clear();
  run.slots.clear();
}

}  // namespace

// A run handed over: its save's answer, then its files' outcomes once it has started.
struct UploadBatch::HandedRun {
  UploadBatchRun run;
  Result<std::vector<Result<void>>> saved = std::vector<Result<void>>{};
  std::vector<Result<EnqueuedUpload>> outcomes;
};

UploadBatch::UploadBatch(const TransferManager& manager, const state::PersistedTransferJob& job,
                         std::size_t expected_files)
    : manager_(manager),
      job_(job),
      expected_(expected_files),
      run_(std::make_unique<UploadBatchRun>()) {
  outcomes_.reserve(expected_files);
}

// The helpers' destructors wait for the step each is running and drop the rest: the saver goes
// first, as its steps hand work to the starter.
UploadBatch::~UploadBatch() = default;

void UploadBatch::add(UploadRequest file) {
  const std::size_t index = outcomes_.size();
  outcomes_.emplace_back();
  const std::size_t left = expected_ > index ? expected_ - index : 1;
  // The ids of a run are drawn together, as the random source is one system call however many.
  if (next_id_ == ids_.size()) {
    ids_ = random_uuids_v4(std::min(kUploadBatchRows, left));
    next_id_ = 0;
  }
  auto prepared = prepare_upload(manager_, job_, std::move(file), std::move(ids_[next_id_++]));
  if (!prepared) {
    outcomes_[index] = fail(std::move(prepared.error()));
    return;
  }
  if (run_->empty()) {
    // run_length_ still holds the length of the run before (0 before the first).
    run_length_ = upload_run_length(index, run_length_, expected_);
    run_->reserve(run_length_);
  }
  run_->add(index, std::move(*prepared));
  if (run_->rows.size() == run_length_) hand_over();
}

// Three stages, each in order: the caller checks the files of the next runs while the saver saves
// the runs handed before and the starter starts the runs saved before. A run is queued for the
// saver at once, so the saves follow one another without waiting for the caller or the starter.
void UploadBatch::hand_over() {
  auto handed = std::make_shared<HandedRun>();
  handed->run = std::move(*run_);
  *run_ = UploadBatchRun{};
  handed_.push_back(handed);
  saver_.post([this, handed] {
    handed->saved = save_run(manager_, job_, handed->run);
    starter_.post([this, handed] {
      start_run(manager_, job_, handed->run, handed->saved, handed->outcomes);
    });
  });
}

std::vector<Result<EnqueuedUpload>> UploadBatch::finish() {
  if (!run_->empty()) hand_over();
  // Every start is posted by a save, so the saves are drained first.
  saver_.drain();
  starter_.drain();
  for (const auto& handed : handed_) {
    const std::vector<std::size_t>& indexes = handed->run.indexes;
    for (std::size_t k = 0; k < handed->outcomes.size(); ++k) {
      outcomes_[indexes[k]] = std::move(handed->outcomes[k]);
    }
  }
  handed_.clear();
  return std::move(outcomes_);
}

std::size_t upload_run_length(std::size_t first, std::size_t previous, std::size_t expected) {
  const std::size_t grown =
      std::min(kUploadBatchRows,
               previous == 0 ? kFirstUploadRun : std::max<std::size_t>(1, previous * 3 / 2));
  if (first >= expected) return grown;
  const std::size_t left = expected - first;
  if (left <= kLastUploadRun) return left;
  if (left <= 2 * kLastUploadRun) return left / 2;
  return std::min(grown, (left + kLastUploadRun) / 2);
}

Result<PreparedUpload> prepare_upload(const TransferManager& manager,
                                      const state::PersistedTransferJob& job,
                                      UploadRequest request, std::string transfer_id) {
  // Dropped on every early return, which gives the slot back at once.
  auto slots = manager.reserve_queue_slots(1);
  if (!slots) return fail(std::move(slots.error()));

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
  row.local_path = std::move(request.file_path);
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
  UploadBatch batch(manager, job, files.size());
  for (UploadRequest& file : files) batch.add(std::move(file));
  return batch.finish();
}

}  // namespace lanternwick::transfer

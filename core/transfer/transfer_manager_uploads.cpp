// TransferManager's upload queueing: one checked local file becomes a queued transfer, and an
// upload transfer gets its job.

#include "core/transfer/upload/upload_enqueue.h"

#include <chrono>
#include <mutex>
#include <utility>

#include "core/runtime/random_uuid.h"
#include "core/transfer/policy/clock_readings.h"
#include "core/transfer/queue/queued_start.h"
#include "core/transfer/queue/transfer_manager.h"
#include "core/transfer/upload/put/upload_source.h"
#include "core/transfer/upload/upload_job.h"

namespace lanternwick::transfer {
namespace {

Result<state::PersistedTransferJob> find_job(const TransferManager& manager,
                                             const std::string& job_id) {
  auto job = manager.store().load_transfer_job(job_id);
  if (!job) return fail(std::move(job.error()));
  if (!*job) return fail(CoreError::state("transfer job not found: " + job_id));
  return std::move(**job);
}

}  // namespace

Result<EnqueuedUpload> TransferManager::queue_upload(UploadRequest request) const {
  std::unique_lock<std::mutex> not_held;
  return queue_upload(std::move(request), not_held);
}

Result<EnqueuedUpload> TransferManager::queue_upload(
    UploadRequest request, std::unique_lock<std::mutex>& held_job_rows) const {
  // Dropped on every early return, which gives the slot back at once.
  auto slots = reserve_queue_slots(1);
  if (!slots) return fail(std::move(slots.error()));
  QueueSlotPermit permit = std::move(slots->front());

  const std::string& path_text = request.file_path;
  auto file = request.metadata ? check_queueable_file(request.file_path, *request.metadata)
                               : check_queueable_file(request.file_path);
  if (!file) return fail(std::move(file.error()));

  std::string transfer_id = random_uuid_v4();

  // A batch's caller already holds the lock; a single file takes it here. Either way it is held
  // from the job's lookup or creation until the transfer that keeps the job alive is saved.
  std::unique_lock<std::mutex> own_lock;
  if (!held_job_rows.owns_lock()) own_lock = std::unique_lock(job_rows_lock());
  Result<state::PersistedTransferJob> job =
      request.job_id ? find_job(*this, *request.job_id)
                     : create_job(state::TransferKind::Upload, request.room_id, file->name,
                                  std::nullopt, request.folder_path);
  if (!job) return fail(std::move(job.error()));

  auto modified_ns = upload_source_modified_ns(file->modified);
  if (!modified_ns) return fail(std::move(modified_ns.error()));

  state::PersistedTransfer row;
  row.id = transfer_id;
  row.kind = state::TransferKind::Upload;
  row.job_id = job->id;
  row.room_id = std::move(request.room_id);
  row.file_name = file->name;
  row.local_path = path_text;
  row.folder_path = request.folder_path;
  row.total_bytes = file->size;
  row.source_modified_ns = *modified_ns;
  row.transferred_bytes = 0;
  row.state = state::PersistedTransferState::Queued;
  row.updated_at = store_time_now(clock());
  row.attempts = 0;
  // From the save's commit the row is listed: a pause or a cancellation from then on must land on
  // the control its job reads.
  auto installed = install_control(*this, transfer_id, TransferControl{});
  if (!installed) return fail(std::move(installed.error()));
  if (auto saved = store().save_transfer(row); !saved) {
    withdraw_control(*this, transfer_id, TransferControl{}, *installed);
    return fail(std::move(saved.error()));
  }
  // The job has a transfer now: no prune takes it.
  if (own_lock.owns_lock()) own_lock.unlock();
  if (held_job_rows.owns_lock()) held_job_rows.unlock();

  auto start = may_start_job(*this, transfer_id);
  if (!start) {
    fail_transfer(transfer_id, start.error());
    return fail(std::move(start.error()));
  }
  if (*start) spawn_upload_job(std::move(row), std::move(request.folder_path), std::move(permit));
  return EnqueuedUpload{job->id, std::move(transfer_id)};
}

void TransferManager::spawn_upload_job(state::PersistedTransfer transfer,
                                       std::optional<std::string> folder,
                                       QueueSlotPermit queue_permit) const {
  std::string id = transfer.id;
  submit_job(std::move(id), state::TransferKind::Upload, std::move(queue_permit),
             [transfer = std::move(transfer), folder = std::move(folder)](JobContext& job) mutable {
               run_upload_job(job, std::move(transfer), std::move(folder));
             });
}

}  // namespace lanternwick::transfer

// TransferManager::create_job: the row of a new batch of transfers.

#include <utility>

#include "core/runtime/random_uuid.h"
#include "core/state/store_time.h"
#include "core/transfer/queue/transfer_manager.h"

namespace lanternwick::transfer {

// Builds the row of a new job under a fresh random id and returns it only once the store has saved
// it. One clock reading fills both timestamps, so they start out equal. No lock is taken here:
// prune_unreferenced_jobs deletes any job without a transfer, so the caller must hold
// job_rows_lock until the first transfer is stored.
Result<state::PersistedTransferJob> TransferManager::create_job(
    state::TransferKind kind, std::string room_id, std::string label,
    std::optional<std::string> destination_path, std::optional<std::string> folder_path) const {
  const std::string now = state::format_store_time(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(clock().wall_now()));
  state::PersistedTransferJob job;
  job.id = random_uuid_v4();
  job.kind = kind;
  job.room_id = std::move(room_id);
  job.label = std::move(label);
  job.destination_path = std::move(destination_path);
  job.folder_path = std::move(folder_path);
  job.created_at = now;
  job.updated_at = now;
  if (auto saved = store().save_transfer_job(job); !saved) return fail(saved.error());
  return job;
}

}  // namespace lanternwick::transfer

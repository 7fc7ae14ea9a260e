// TransferManager::clear_completed and apply_retention: finished transfers removed with their part
// files, then the jobs nothing names any more.

#include "core/transfer/queue/clearing.h"

#include <mutex>
#include <utility>
#include <vector>

#include "core/log/log.h"
#include "core/text/rfc3339.h"
#include "core/transfer/queue/transfer_manager.h"
#include "core/transfer/queue/transfer_manager_shared.h"

namespace lanternwick::transfer {

using state::PersistedTransfer;
using state::PersistedTransferState;

namespace {

// Completed, failed and cancelled transfers are finished with; only they are ever removed.
bool is_terminal(PersistedTransferState state) noexcept {
  return state == PersistedTransferState::Completed || state == PersistedTransferState::Failed ||
         state == PersistedTransferState::Cancelled;
}

// Deletes every job that no transfer names at this moment. Listing the transfers and deleting the
// jobs happen under `job_rows`, so a job being created with its first transfer is never taken.
Result<void> prune_unreferenced_jobs(state::TransferStore& store, std::mutex& job_rows) {
  std::lock_guard lock(job_rows);
  auto transfers = store.list_transfers();
  if (!transfers) return fail(std::move(transfers.error()));
  const std::set<std::string> referenced = collect_referenced_job_ids(*transfers);
  auto jobs = store.list_transfer_jobs();
  if (!jobs) return fail(std::move(jobs.error()));
  for (const auto& job : *jobs) {
    if (referenced.contains(job.id)) continue;
    if (auto deleted = store.delete_transfer_job(job.id); !deleted) return deleted;
  }
  return {};
}

// Removes each chosen transfer in order (the row with its histories, then a download's part file,
// then its control), then the jobs left unreferenced. The store deletes a row only while it is
// still final, and the part file goes only once the row has: a transfer retried at any moment
// since the listing keeps its row, part file and control, and a retry can no longer claim a row
// whose part file is being removed. The first store failure ends it; what went before stays
// removed.
template <class ForgetControl>
Result<std::size_t> remove_transfers(const TransferManager& manager,
                                     const std::vector<const PersistedTransfer*>& chosen,
                                     PartialCleanupReason reason, ForgetControl&& forget_control) {
  std::size_t removed = 0;
  for (const PersistedTransfer* transfer : chosen) {
    auto deleted = manager.store().delete_finished_transfer(transfer->id);
    if (!deleted) return fail(std::move(deleted.error()));
    if (!*deleted) continue;
    if (transfer->kind == state::TransferKind::Download) {
      manager.remove_download_partial(transfer->id, transfer->local_path, reason);
    }
    forget_control(transfer->id);
    ++removed;
  }
  if (auto pruned = prune_unreferenced_jobs(manager.store(), manager.job_rows_lock()); !pruned) {
    return fail(std::move(pruned.error()));
  }
  return removed;
}

}  // namespace

Result<std::size_t> TransferManager::clear_completed() const {
  auto transfers = store().list_transfers();
  if (!transfers) return fail(std::move(transfers.error()));
  std::vector<const PersistedTransfer*> chosen;
  for (const auto& transfer : *transfers) {
    if (is_terminal(transfer.state)) chosen.push_back(&transfer);
  }
  return remove_transfers(*this, chosen, PartialCleanupReason::ClearCompleted,
                          [this](std::string_view id) { shared_->remove_control(id); });
}

Result<std::size_t> TransferManager::apply_retention() const {
  const text::UtcInstant cutoff = text::utc_instant(clock().wall_now() - kRetentionPeriod);
  auto transfers = store().list_transfers();
  if (!transfers) return fail(std::move(transfers.error()));
  std::vector<const PersistedTransfer*> chosen;
  for (const auto& transfer : *transfers) {
    if (!is_terminal(transfer.state)) continue;
    const auto updated = text::parse_rfc3339(transfer.updated_at);
    if (!updated) {
      log::warn(kTransferLogTarget, "retention skipped transfer with invalid timestamp",
                {{"transfer_id", transfer.id}, {"updated_at", transfer.updated_at}});
      continue;
    }
    if (*updated < cutoff) chosen.push_back(&transfer);
  }
  auto removed = remove_transfers(*this, chosen, PartialCleanupReason::Retention,
                                  [this](std::string_view id) { shared_->remove_control(id); });
  if (!removed) return removed;
  // Maintenance prunes unreferenced jobs as well: the same lock keeps it off a job being made.
  std::lock_guard lock(job_rows_lock());
  if (auto maintained = store().run_maintenance(); !maintained) {
    return fail(std::move(maintained.error()));
  }
  return removed;
}

}  // namespace lanternwick::transfer

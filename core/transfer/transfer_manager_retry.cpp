// TransferManager's retries: one transfer that gave up back into the queue with a fresh plan entry
// and a new job, and the loops over the stored transfers.

#include "core/transfer/transfer_retry.h"

#include <string>
#include <utility>

#include "core/log/log.h"
#include "core/transfer/download/download_job.h"
#include "core/transfer/policy/clock_readings.h"
#include "core/transfer/queue/transfer_manager_shared.h"

namespace lanternwick::transfer {

using state::PersistedTransfer;
using state::PersistedTransferState;

namespace {

constexpr std::string_view kR2Backend = "r2";

// The row as the claim leaves it, plus what the retry adds: the "r2" back-fill of an upload whose
// session is known (rows from before the backend was recorded).
PersistedTransfer requeued_row(const PersistedTransfer& transfer, const Clock& clock) {
  PersistedTransfer row = transfer;
  row.state = PersistedTransferState::Queued;
  row.error.reset();
  row.attempts = 0;
  row.last_retry_at.reset();
  row.updated_at = store_time_now(clock);
  if (row.kind == state::TransferKind::Upload && row.remote_id && !row.storage_backend) {
    row.storage_backend = std::string(kR2Backend);
  }
  return row;
}

// Ends when either token is stopped.
class EitherStop {
 public:
  EitherStop(std::stop_token a, std::stop_token b)
      : a_(std::move(a), Stopper{&source_}), b_(std::move(b), Stopper{&source_}) {}
  std::stop_token token() const { return source_.get_token(); }

 private:
  struct Stopper {
    std::stop_source* source;
    void operator()() const noexcept { source->request_stop(); }
  };
  std::stop_source source_;
  std::stop_callback<Stopper> a_;
  std::stop_callback<Stopper> b_;
};

}  // namespace

Result<bool> TransferManager::retry_transfer(const PersistedTransfer& transfer) const {
  return retry_transfer(transfer, RetryHooks{});
}

Result<bool> TransferManager::retry_transfer(const PersistedTransfer& transfer,
                                             const RetryHooks& hooks) const {
  PersistedTransfer row = requeued_row(transfer, clock());
  const bool download = transfer.kind == state::TransferKind::Download;

  auto slots = reserve_queue_slots(1);
  if (!slots) return std::unexpected(std::move(slots.error()));
  QueueSlotPermit slot = std::move(slots->front());

  // The claim alone cannot tell a job that is still alive: a row paused by the circuit passes it
  // while its job waits in the circuit guard, and a failed row passes it while its job is still
  // removing its files. A second job would write the same part file or send the same file twice,
  // so a transfer with a live job is left to it. The retry holds the transfer's place in the
  // registry from here until the new job has entered it, so racing retries see it live as well.
  JobLease place = shared_->jobs.enter_if_idle(transfer.id);
  if (!place) return false;

  std::optional<api::DownloadManifestFile> entry;
  if (download) {
    if (!transfer.remote_id) {
      return std::unexpected(CoreError::state(std::string(kRetryWithoutDownloadId)));
    }
    // A cancellation of the transfer meanwhile ends the request too.
    EitherStop stop(hooks.stop, place.job().stop_token());
    auto plan = api().download_manifest(*transfer.remote_id, stop.token());
    if (!plan) return std::unexpected(std::move(plan.error()));
    auto found = find_legacy_manifest_entry(plan->files, transfer.media_id, transfer.file_name,
                                            transfer.total_bytes);
    if (!found) return std::unexpected(std::move(found.error()));
    row.media_id = found->media_id;
    entry = std::move(*found);
  }

  auto claimed = store().claim_transfer_retry(transfer.id);
  if (!claimed) return std::unexpected(std::move(claimed.error()));
  if (!*claimed) return false;

  row.updated_at = store_time_now(clock());
  if (auto saved = store().save_transfer(row); !saved) {
    return std::unexpected(std::move(saved.error()));
  }

  if (auto control = set_control(transfer.id, TransferControl{}); !control) {
    // Back to what it was (failed, or paused by the circuit), with the reason it stayed so.
    PersistedTransfer restored = transfer;
    restored.error = control.error().display();
    restored.updated_at = store_time_now(clock());
    if (auto saved = store().save_transfer(restored); !saved) {
      return std::unexpected(std::move(saved.error()));
    }
    return std::unexpected(std::move(control.error()));
  }

  if (download) {
    DownloadJob job{transfer.id,       *transfer.remote_id, entry->media_id,
                    std::move(*entry), transfer.local_path, transfer.total_bytes};
    if (hooks.start_download) {
      hooks.start_download(*this, std::move(job), std::move(slot));
    } else {
      spawn_download_job(*this, std::move(job), std::move(slot));
    }
  } else {
    auto folder = resolve_destination_folder(row.folder_path, row.job_id, store());
    if (hooks.start_upload) {
      hooks.start_upload(*this, std::move(row), std::move(folder), std::move(slot));
    } else {
      spawn_upload_job(std::move(row), std::move(folder), std::move(slot));
    }
  }
  // A cancellation since the retry took its place woke that place; if its cancelled control came
  // before the fresh one above, the fresh one undid it, and the new job may have entered the
  // registry after the wake-up. Cancel again so the new job ends through its cancellation path.
  if (place.job().stop_requested() && !is_shut_down()) {
    TransferControl cancelled;
    cancelled.cancelled = true;
    (void)set_control(transfer.id, cancelled);
    signal_cancel(transfer.id);
  }
  // The new job is in the registry now (or already done); the retry's place goes.
  return true;
}

Result<std::size_t> TransferManager::retry_all(
    const std::function<bool(const PersistedTransfer&)>& keep) const {
  return retry_all(keep, RetryHooks{});
}

Result<std::size_t> TransferManager::retry_all(
    const std::function<bool(const PersistedTransfer&)>& keep, const RetryHooks& hooks) const {
  auto transfers = store().list_transfers();
  if (!transfers) return std::unexpected(std::move(transfers.error()));
  std::size_t requeued = 0;
  std::optional<CoreError> first_error;
  for (const PersistedTransfer& transfer : *transfers) {
    if (!keep(transfer)) continue;
    auto retried = retry_transfer(transfer, hooks);
    if (!retried) {
      log::warn(kTransferLogTarget, "retry_all: requeue failed",
                {{"transfer_id", transfer.id}, {"error", retried.error().display()}});
      if (!first_error) first_error = std::move(retried.error());
      continue;
    }
    if (*retried) ++requeued;
  }
  if (requeued > 0) return requeued;
  if (first_error) return std::unexpected(std::move(*first_error));
  return std::size_t{0};
}

Result<std::size_t> TransferManager::retry_matching(
    const std::function<bool(const state::PersistedTransfer&)>& keep) const {
  return retry_matching(keep, RetryHooks{});
}

Result<std::size_t> TransferManager::retry_matching(
    const std::function<bool(const state::PersistedTransfer&)>& keep,
    const RetryHooks& hooks) const {
  // A non-candidate must not reach retry_transfer: a download would ask the service for a fresh
  // plan before the store's claim turned it away.
  return retry_all(
      [&keep](const state::PersistedTransfer& transfer) {
        return is_retry_candidate(transfer) && keep(transfer);
      },
      hooks);
}

}  // namespace lanternwick::transfer

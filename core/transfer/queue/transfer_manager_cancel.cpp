// TransferManager::cancel_transfer: a transfer stopped for good, with its remote session and part
// file released.

#include <utility>

#include "core/log/log.h"
#include "core/state/store_time.h"
#include "core/transfer/queue/cancel_transfer.h"
#include "core/transfer/queue/transfer_manager.h"
#include "core/transfer/queue/transfer_manager_shared.h"

namespace lanternwick::transfer {

using state::PersistedTransferState;

Result<void> TransferManager::cancel_transfer(std::string_view transfer_id) const {
  auto first = store().load_transfer(transfer_id);
  if (!first) return fail(std::move(first.error()));
  const std::optional<state::PersistedTransfer> before = std::move(*first);
  if (before && state::is_final(before->state)) return {};

  // The control first: a job between two of its checks stops at the next one, and its own state
  // changes after that are refused because cancelled is final.
  // Under one hold of the lock, so a pause or resume beside it changes nothing but its own flag.
  {
    auto lock = shared_->controls_mutex.lock();
    if (!lock) return fail(CoreError::state(std::string(kControlsLockPoisoned)));
    TransferControl& control = shared_->controls[std::string(transfer_id)];
    control.paused = false;
    control.cancelled = true;
  }
  // Jobs asleep in a gate queue, a guard, a backoff, pacing or a request wake now rather than at
  // their next poll, and leave through their cancellation paths.
  signal_cancel(transfer_id);

  if (auto set = set_state(transfer_id, PersistedTransferState::Cancelled); !set) return set;
  auto second = store().load_transfer(transfer_id);
  if (!second) return fail(std::move(second.error()));
  // The job completed first (completed is never left), or the row went away meanwhile.
  if (!*second || (*second)->state != PersistedTransferState::Cancelled) return {};

  if (before) {
    std::optional<std::string> cleanup_text;
    if (before->kind == state::TransferKind::Upload && before->remote_id) {
      auto released = api().release_upload(*before->remote_id);
      if (!released) {
        const CoreError& error = released.error();
        log::warn(kTransferLogTarget,
                  "local cancellation succeeded but remote upload cleanup failed",
                  {{"transfer_id", transfer_id},
                   {"upload_id", *before->remote_id},
                   {"error", error.display()}});
        cleanup_text = remote_cleanup_text(error);
        state::TransferErrorRecord record;
        record.transfer_id = std::string(transfer_id);
        record.occurred_at = state::format_store_time(
            std::chrono::time_point_cast<std::chrono::nanoseconds>(clock().wall_now()));
        record.attempt = before->attempts == 0 ? 1 : before->attempts;
        record.http_status = error.http_status();
        record.error_kind = std::string(kRemoteCancelFailedKind);
        record.message = *cleanup_text;
        (void)store().record_transfer_error(record);
      }
    }
    remove_partial_after_cancel(*before);
    if (cleanup_text) {
      if (auto set = set_state(transfer_id, PersistedTransferState::Cancelled, cleanup_text);
          !set) {
        return set;
      }
    }
  }

  record_event(transfer_id, state::TransferEventType::Cancelled, 0);
  publish_progress(TransferProgress{
      .transfer_id = std::string(transfer_id),
      .state = TransferProgressState::Cancelled,
      .bytes_transferred = before ? before->transferred_bytes : 0,
      .total_bytes = before ? before->total_bytes : 0,
      .speed_bps = 0,
      .eta_seconds = std::nullopt,
      .chunks_completed = 0,
      .chunks_total = 0,
  });
  return {};
}

}  // namespace lanternwick::transfer

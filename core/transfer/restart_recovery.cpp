/*
 * Sweeps the stored transfers once, rewriting each unfinished row as failed before adding its
 * history entries. The save comes first, so a row that could not be saved gets no error record or
 * event. Rows already marked no longer count as unfinished, so another pass after a failed save
 * skips them.
 */
#include "core/transfer/restart_recovery.h"

#include <chrono>
#include <string>

#include "core/log/log.h"
#include "core/state/store_time.h"

namespace lanternwick::transfer {
namespace {

using state::PersistedTransferState;

bool is_unfinished(PersistedTransferState s) {
  return s == PersistedTransferState::Queued || s == PersistedTransferState::Running ||
         s == PersistedTransferState::Paused;
}

}  // namespace

Result<std::size_t> recover_interrupted_transfers(state::TransferStore& store,
                                                  std::string_view restart_text, const Clock& clock,
                                                  std::string_view log_target) {
  auto transfers = store.list_transfers();
  if (!transfers) return fail(std::move(transfers.error()));

  std::size_t interrupted = 0;
  for (auto& transfer : *transfers) {
    if (!is_unfinished(transfer.state)) continue;
    transfer.state = PersistedTransferState::Failed;
    transfer.error = std::string(restart_text);
    transfer.updated_at = state::format_store_time(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(clock.wall_now()));
    // Returning here also skips the closing warning, even when earlier rows were already saved as
    // failed.
    if (auto saved = store.save_transfer(transfer); !saved) return fail(std::move(saved.error()));

    state::TransferErrorRecord record;
    record.transfer_id = transfer.id;
    // Reuses the row's new timestamp instead of reading the clock again, so row and record agree.
    record.occurred_at = transfer.updated_at;
    // A row still at 0 attempts is recorded as attempt 1, while 3 stays 3.
    record.attempt = transfer.attempts == 0 ? 1 : transfer.attempts;
    record.error_kind = std::string(kInterruptedErrorKind);
    record.message = std::string(restart_text);
    // The history is a courtesy; the row's state is what retry relies on.
    (void)store.record_transfer_error(record);
    (void)store.record_transfer_event(transfer.id, transfer.kind, state::TransferEventType::Failed,
                                      0, std::nullopt);
    // Reached only after a successful save; a lost history entry does not lower the count.
    ++interrupted;
  }

  if (interrupted > 0) {
    log::warn(log_target, kRestartRecoveryMessage, {{"interrupted", interrupted}});
  }
  return interrupted;
}

}  // namespace lanternwick::transfer

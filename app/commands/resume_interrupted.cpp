/*
 * Requeues the transfers that a restart left failed, and filters persisted records down to ids.
 * The resume path lists the store, narrows the records by state and error text, and gives the
 * transfer layer a predicate over the ids found together with the caller's stop token. A failed
 * listing or retry is logged and comes back as 0, the same count as having nothing to resume.
 */
#include "app/commands/resume_interrupted.h"

#include <unordered_set>
#include <utility>

#include "app/logging/logging.h"
#include "core/log/log.h"
#include "core/transfer/transfer_retry.h"

namespace lanternwick::commands {

using state::PersistedTransfer;
using state::PersistedTransferState;

std::size_t resume_interrupted_transfers(app::AppState& state, std::stop_token stop) {
  auto transfers = state.store->list_transfers();
  if (!transfers) {
    log::warn(app::kAppLogTarget, kInspectFailedMessage, {{"error", transfers.error().display()}});
    return 0;
  }
  const auto ids = filter_restart_failures(std::move(*transfers));
  if (ids.empty()) return 0;

  const std::unordered_set<std::string> interrupted(ids.begin(), ids.end());
  transfer::RetryHooks hooks;
  hooks.stop = std::move(stop);
  auto resumed = state.transfers.retry_matching(
      [&interrupted](const PersistedTransfer& transfer) {
        return interrupted.contains(transfer.id);
      },
      hooks);
  if (!resumed) {
    log::warn(app::kAppLogTarget, kResumeFailedMessage, {{"error", resumed.error().display()}});
    return 0;
  }
  log::info(app::kAppLogTarget, kResumedMessage, {{"resumed", std::to_string(*resumed)}});
  return *resumed;
}

// Needs both the Failed state and the exact restart text, so a transfer that failed for another
// reason is left alone. Ids are moved out of the by-value list and keep its order.
std::vector<std::string> filter_restart_failures(std::vector<PersistedTransfer> transfers) {
  std::vector<std::string> ids;
  for (PersistedTransfer& transfer : transfers) {
    if (transfer.state == PersistedTransferState::Failed && transfer.error &&
        *transfer.error == app::kRestartText) {
      ids.push_back(std::move(transfer.id));
    }
  }
  return ids;
}

// Failed counts as unfinished here; only Completed and Cancelled are left out.
std::vector<std::string> unfinished_transfer_ids(std::vector<PersistedTransfer> transfers) {
  std::vector<std::string> ids;
  for (PersistedTransfer& transfer : transfers) {
    if (transfer.state != PersistedTransferState::Completed &&
        transfer.state != PersistedTransferState::Cancelled) {
      ids.push_back(std::move(transfer.id));
    }
  }
  return ids;
}

}  // namespace lanternwick::commands

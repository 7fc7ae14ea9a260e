/*
 * Puts transfers that a restart cut off back into the queue and picks transfer ids out of lists.
 * One predicate, is_restart_failure, serves as the early exit, as the selector handed to
 * retry_matching and as the test in filter_restart_failures, so the three cannot disagree. Errors
 * of the store and the manager end here as a warning and a 0, which a caller cannot tell from
 * having nothing to resume.
 */
#include "app/commands/groups/resume_interrupted.h"

#include <algorithm>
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
  if (std::none_of(transfers->begin(), transfers->end(), is_restart_failure)) return 0;

  // The rows just listed are the ones retried: a queue of thousands is not listed twice.
  transfer::RetryHooks hooks;
  hooks.stop = std::move(stop);
  auto resumed = state.transfers.retry_matching(*transfers, is_restart_failure, hooks);
  if (!resumed) {
    log::warn(app::kAppLogTarget, kResumeFailedMessage, {{"error", resumed.error().display()}});
    return 0;
  }
  log::info(app::kAppLogTarget, kResumedMessage, {{"resumed", std::to_string(*resumed)}});
  return *resumed;
}

bool is_restart_failure(const PersistedTransfer& transfer) {
  return transfer.state == PersistedTransferState::Failed && transfer.error &&
         *transfer.error == app::kRestartText;
}

std::vector<std::string> filter_restart_failures(std::vector<PersistedTransfer> transfers) {
  std::vector<std::string> ids;
  for (PersistedTransfer& transfer : transfers) {
    // The list was taken by value, so its ids can be moved out; the predicate has to read the row
    // first.
    if (is_restart_failure(transfer)) ids.push_back(std::move(transfer.id));
  }
  return ids;
}

std::vector<std::string> unfinished_transfer_ids(std::vector<PersistedTransfer> transfers) {
  std::vector<std::string> ids;
  for (PersistedTransfer& transfer : transfers) {
    // Excluding the two end states, instead of naming the wanted ones, means a state added later
    // would count as unfinished.
    if (transfer.state != PersistedTransferState::Completed &&
        transfer.state != PersistedTransferState::Cancelled) {
      ids.push_back(std::move(transfer.id));
    }
  }
  return ids;
}

}  // namespace lanternwick::commands

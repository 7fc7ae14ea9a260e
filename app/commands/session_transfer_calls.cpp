/*
 * Requeues restart-failed transfers, selects the ones to cancel and picks a download folder; the
 * three functions share no state. The requeue works in two steps: the store's listing yields a set
 * of interrupted ids, then the transfer layer gets a predicate that checks records against that
 * set.
 */
#include "app/commands/session_transfer_calls.h"

#include <cstdlib>
#include <unordered_set>

#include "app/logging/logging.h"
#include "core/log/log.h"
#include "core/text/utf8.h"
#include "core/transfer/transfer_retry.h"

namespace lanternwick::commands {

std::size_t resume_after_restore(const app::AppState& state) {
  auto listed = state.store->list_transfers();
  if (!listed) {
    log::warn(app::kAppLogTarget, "could not inspect interrupted transfers after session restore",
              {{"error", listed.error().display()}});
    return 0;
  }
  std::unordered_set<std::string> interrupted;
  for (const auto& transfer : *listed) {
    if (transfer.state == state::PersistedTransferState::Failed && transfer.error &&
        *transfer.error == app::kRestartText) {
      interrupted.insert(transfer.id);
    }
  }
  if (interrupted.empty()) return 0;
  // Being in the set is not enough: the record passed in here must also be a retry candidate,
  // whatever the listing above showed.
  auto resumed = state.transfers.retry_all([&](const state::PersistedTransfer& transfer) {
    return interrupted.contains(transfer.id) && transfer::is_retry_candidate(transfer);
  });
  if (!resumed) {
    log::warn(app::kAppLogTarget, "could not resume interrupted transfers after session restore",
              {{"error", resumed.error().display()}});
    return 0;
  }
  log::info(app::kAppLogTarget, "resumed interrupted transfers after session restore",
            {{"resumed", *resumed}});
  return *resumed;
}

std::vector<std::string> transfers_to_cancel(std::vector<state::PersistedTransfer> transfers) {
  std::vector<std::string> ids;
  for (auto& transfer : transfers) {
    if (transfer.state != state::PersistedTransferState::Completed &&
        transfer.state != state::PersistedTransferState::Cancelled) {
      ids.push_back(std::move(transfer.id));
    }
  }
  return ids;
}

std::expected<std::filesystem::path, std::string> claim_download_folder(
    const std::optional<std::string>& destination_dir) {
  const char* home = std::getenv("HOME");
  // getenv gives null for an unset HOME, and a path cannot be built from null, so null and empty
  // are both ruled out first. HOME=/home/a gives /home/a/Downloads; without it the working
  // directory stands in.
  const std::filesystem::path downloads =
      home && *home ? std::filesystem::path(home) / "Downloads" : std::filesystem::path(".");
  if (!destination_dir) return downloads;
  const std::string_view text = text::trim_white_space(*destination_dir);
  // Blank text counts as absent: "  " trims to nothing and gives the default folder.
  if (text.empty()) return downloads;
  return std::filesystem::path(text);
}

}  // namespace lanternwick::commands

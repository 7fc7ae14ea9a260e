#pragma once
// What the session commands need of the transfer commands, in one place: the requeue of the
// transfers a restart interrupted once a session is back, the open transfers a change of origin
// cancels, and the folder a launch claim's downloads go to.
//
// Called from the command tasks of restore_session, set_backend_settings and
// claim_lanternwick_launch; each blocks its caller as the transfer layer does.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/state/app_state.h"
#include "core/state/records.h"

namespace lanternwick::commands {

// Requeues the transfers that carry the restart text; the count requeued. Never fails: its
// problems are logged and count as 0.
std::size_t resume_after_restore(const app::AppState& state);

// The ids of every transfer not yet completed or cancelled, in the order given.
std::vector<std::string> transfers_to_cancel(std::vector<state::PersistedTransfer> transfers);

// The folder of a claim's downloads: the default download folder when `destination_dir` is
// absent, else its resolution against that folder; or the resolution's own text.
std::expected<std::filesystem::path, std::string> claim_download_folder(
    const std::optional<std::string>& destination_dir);

}  // namespace lanternwick::commands

#pragma once
// Resume of interrupted transfers, and the two filters that pick transfer ids out of a list.
//
// Start-up marks every transfer the last process left queued, running or paused as failed with
// app::kRestartText (app/state/app_state.h). Once a session has been restored, the session
// restore awaits resume_interrupted_transfers, which requeues exactly the transfers that still
// carry that text and answers how many went back into the queue. Nothing here ever fails its
// caller: every problem is logged and counts as 0.
//
// resume_interrupted_transfers:
//   1. lists the transfers through state.store; a failure: warn kInspectFailedMessage {error}, 0;
//   2. no transfer is_restart_failure: 0, nothing logged;
//   3. TransferManager::retry_matching over those listed rows with is_restart_failure, which
//      requeues, one after another, the ones that are retry candidates; one the store no longer
//      holds as a candidate (retried, cancelled or cleared since the listing) is passed over
//      silently; each failed requeue is the manager's warning "retry_all: requeue failed";
//   4. a count (0 included): info kResumedMessage {resumed}, the count; an error (nothing was
//      requeued and a requeue failed): warn kResumeFailedMessage {error: the first error's
//      display text}, 0.
// The three messages go to the application's log target (app/logging/logging.h).
//
// Thread: the caller's (the session restore's task). Blocks on the store and on one plan request
// per download batch among the interrupted transfers; `stop` ends a plan request early. Takes no
// lock of its own.

#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/app_state.h"
#include "core/state/records.h"

namespace lanternwick::commands {

inline constexpr std::string_view kInspectFailedMessage =
    "could not inspect interrupted transfers after session restore";
inline constexpr std::string_view kResumedMessage =
    "resumed interrupted transfers after session restore";
inline constexpr std::string_view kResumeFailedMessage =
    "could not resume interrupted transfers after session restore";

// The number of transfers requeued; never fails.
std::size_t resume_interrupted_transfers(app::AppState& state, std::stop_token stop = {});

// A failed transfer whose error is exactly app::kRestartText (same bytes, nothing trimmed, letter
// case significant).
bool is_restart_failure(const state::PersistedTransfer& transfer);

// The ids, in list order, of the transfers that are is_restart_failure.
std::vector<std::string> filter_restart_failures(std::vector<state::PersistedTransfer> transfers);

// The ids, in list order, of every transfer that is queued, running, paused or failed: all but
// the completed and cancelled ones. Changing the server origin cancels these.
std::vector<std::string> unfinished_transfer_ids(std::vector<state::PersistedTransfer> transfers);

}  // namespace lanternwick::commands

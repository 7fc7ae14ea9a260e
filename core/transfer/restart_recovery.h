#pragma once
// Restart recovery: what start-up does with the transfers the previous process left unfinished.
//
// A transfer that was queued, running or paused when the process ended has no job any more.
// recover_interrupted_transfers marks each of them failed with the caller's restart text, so that
// the user (or the session-restore flow, which matches that text) can retry it; it starts nothing.
// Completed, failed and cancelled transfers are left as they are.
//
// For every marked transfer, in the store's list order (newest update first):
//   1. state failed, error = restart text, updatedAt = the clock's wall time (store time text);
//   2. saved; a failure ends recovery at once with that error (transfers marked before it stay
//      marked), and start-up is expected to stop with it;
//   3. one error record: attempt = the transfer's attempts (1 when 0), no HTTP status, kind
//      kInterruptedErrorKind, message = the restart text, at the new updatedAt; failure ignored;
//   4. one "failed" event in the transfer's direction, 0 bytes, no duration; failure ignored.
// When at least one transfer was marked, one warning "marked interrupted transfers as retryable
// after restart" with `interrupted` = the count goes to `log_target`.
//
// Runs once, at start-up, before any job or task touches the store; not meant to run beside a
// live TransferManager. Any thread.

#include <cstddef>
#include <string_view>

#include "core/error/error.h"
#include "core/runtime/clock.h"
#include "core/state/store.h"

namespace lanternwick::transfer {

// The error kind of the records restart recovery writes.
inline constexpr std::string_view kInterruptedErrorKind = "interrupted";
// The message of the warning restart recovery emits.
inline constexpr std::string_view kRestartRecoveryMessage =
    "marked interrupted transfers as retryable after restart";

// Answers how many transfers it marked; a listing or save failure unchanged.
Result<std::size_t> recover_interrupted_transfers(state::TransferStore& store,
                                                  std::string_view restart_text, const Clock& clock,
                                                  std::string_view log_target);

}  // namespace lanternwick::transfer

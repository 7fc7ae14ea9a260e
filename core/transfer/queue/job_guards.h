#pragma once
// The job guards: what every transfer job passes before it touches the network and again before
// each attempt, and the pause and cancel checkpoint of the data paths.
//
// Order of use: once per job acquire_scheduler_slot (the permit is held until the job ends); before
// every attempt wait_while_offline, then wait_while_circuit_open (run_with_retries does both);
// inside the data paths wait_while_paused.
//
// Each runs on the job's (or a worker's) thread, holds no lock across its wait, and takes the
// job's stop token: a cancellation (signal_cancel) wakes it at once into its cancellation path. A
// stop with the control not cancelled is the manager shutting down: the guard fails with
// "transfer scheduler closed". None records an event, publishes progress or logs.
//
// Persisted state written (through set_state, which never leaves completed or cancelled):
//   acquire_scheduler_slot   on cancellation: cancelled, error cleared
//   wait_while_offline       entering: paused "offline"; leaving normally: running, error cleared
//   wait_while_circuit_open  entering: paused "circuit open"; leaving normally: running, cleared
//   wait_while_paused        paused once when it first sees the pause, running once after it;
//                            on cancellation: cancelled, error cleared
// A guard whose condition never held writes nothing.

#include <stop_token>
#include <string_view>

#include "core/error/error.h"
#include "core/transfer/queue/concurrency_gate.h"
#include "core/transfer/queue/transfer_control.h"
#include "core/transfer/queue/transfer_manager.h"

namespace lanternwick::transfer {

// The paused reasons the offline and circuit waits store as the transfer's error.
inline constexpr std::string_view kOfflineReason = "offline";
inline constexpr std::string_view kCircuitOpenReason = "circuit open";

inline constexpr std::string_view kCancelledWhileOffline = "transfer cancelled while offline";
inline constexpr std::string_view kCancelledWhileCircuitOpen =
    "transfer cancelled while circuit open";

// The scheduler slot of a job. The gate entry that submit_job made is the wait for the slot: by
// the time the job runs, the gate has either admitted it with a permit or let it out of the queue
// because its transfer was cancelled. Then:
//   admitted: check_cancelled (a cancellation that came with the permit stops the job here, the
//     permit given back); otherwise the permit, moved out of the context;
//   not admitted: check_cancelled's "transfer cancelled" (state set cancelled), or
//     "transfer scheduler closed" when the control is not cancelled.
Result<ConcurrencyPermit> acquire_scheduler_slot(JobContext& job);

// Online: returns at once, writing nothing. Offline: paused "offline" (outcome dropped), then
// until the network watch turns online: the control read (its failure returned; cancelled:
// "transfer cancelled while offline"), a wait for a change of the watch, the stop token or the
// offline tick (250 ms). Online again: running, error cleared (outcome dropped). A closed watch:
// the offline error.
Result<void> wait_while_offline(const TransferManager& manager, std::string_view transfer_id,
                                std::stop_token stop = {});

// Circuit not open: returns at once, writing nothing. Open: paused "circuit open" (outcome
// dropped), then until the breaker's watch is no longer open: the control read (cancelled:
// "transfer cancelled while circuit open"), a wait for a change of the watch, the stop token or the
// circuit tick (1 s); on a tick the breaker is moved to half-open when its cool-down has passed
// since it opened (the transition a request would make). Not open any more: running, error
// cleared (outcome dropped). A closed watch: the circuit_open error.
Result<void> wait_while_circuit_open(const TransferManager& manager, std::string_view transfer_id,
                                     std::stop_token stop = {});

// The pause and cancel checkpoint. Cancelled: set_state cancelled (error cleared); its failure,
// else "transfer cancelled". Paused: the first time this call sees it, mark_pause_state (paused,
// error cleared; a failure returned), then sleeps the pause tick (100 ms) on the manager's clock
// and looks again. Neither: when this call marked paused, mark_pause_state again (running, or
// paused when a new pause came meanwhile; a failure returned). Answers the control as last read,
// whose bandwidth limit the caller paces by.
Result<TransferControl> wait_while_paused(const TransferManager& manager,
                                          std::string_view transfer_id,
                                          std::stop_token stop = {});

// What a wait woken by `stop` ends with: check_cancelled's error when the control is cancelled
// (the transfer set cancelled), else "transfer scheduler closed". For the data paths, which meet a
// stop inside their own waits.
CoreError stopped_job_error(const TransferManager& manager, std::string_view transfer_id);

}  // namespace lanternwick::transfer

#include "core/transfer/queue/job_guards.h"

#include <chrono>
#include <string>

#include "core/net/circuit_breaker.h"
#include "core/net/network_state.h"
#include "core/runtime/wait_status.h"

namespace lanternwick::transfer {

using state::PersistedTransferState;

namespace {

CoreError state_error(std::string_view text) { return CoreError::state(std::string(text)); }

std::chrono::steady_clock::time_point tick_deadline(std::chrono::nanoseconds tick) {
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(tick);
}

}  // namespace

CoreError stopped_job_error(const TransferManager& manager, std::string_view transfer_id) {
  auto control = manager.control_for(transfer_id);
  if (!control) return std::move(control.error());
  if (control->cancelled) {
    auto checked = manager.check_cancelled(transfer_id);
    if (!checked) return std::move(checked.error());
  }
  return state_error(kSchedulerClosed);
}

Result<ConcurrencyPermit> acquire_scheduler_slot(JobContext& job) {
  TransferManager& manager = job.manager();
  const std::string& id = job.transfer_id();
  if (job.admitted()) {
    auto permit = job.take_scheduler_permit();
    if (!permit) return fail(state_error(kSchedulerClosed));  // already taken once
    // A cancellation that came together with the permit stops the job here; the permit goes back
    // as this frame ends.
    if (auto checked = manager.check_cancelled(id); !checked) return fail(checked.error());
    return std::move(*permit);
  }
  // Out of the queue without a permit: cancelled while waiting, or the scheduler shut down.
  return fail(stopped_job_error(manager, id));
}

Result<void> wait_while_offline(const TransferManager& manager, std::string_view transfer_id,
                                std::stop_token stop) {
  auto network = manager.network().subscribe();
  if (network.get() == net::NetworkState::kOnline) return {};
  (void)manager.set_state(transfer_id, PersistedTransferState::Paused, std::string(kOfflineReason));
  for (;;) {
    auto control = manager.control_for(transfer_id);
    if (!control) return fail(std::move(control.error()));
    if (control->cancelled) return fail(state_error(kCancelledWhileOffline));
    if (stop.stop_requested()) return fail(state_error(kSchedulerClosed));
    switch (network.wait_changed(stop, tick_deadline(manager.timings().offline_poll))) {
      case WaitStatus::kTimedOut:
      case WaitStatus::kStopped:
        continue;  // the control is read again; the network value is not
      case WaitStatus::kClosed:
        return fail(CoreError::offline());
      case WaitStatus::kChanged:
        break;
    }
    if (network.get() == net::NetworkState::kOnline) {
      (void)manager.set_state(transfer_id, PersistedTransferState::Running);
      return {};
    }
  }
}

Result<void> wait_while_circuit_open(const TransferManager& manager,
                                     std::string_view transfer_id, std::stop_token stop) {
  net::CircuitBreaker& breaker = manager.api().breaker();
  // Subscribing before the first read leaves no gap in which a change could be missed.
  auto circuit = breaker.circuit_watch().subscribe();
  if (circuit.get() != net::CircuitState::kOpen) return {};
  (void)manager.set_state(transfer_id, PersistedTransferState::Paused,
                          std::string(kCircuitOpenReason));
  for (;;) {
    auto control = manager.control_for(transfer_id);
    if (!control) return fail(std::move(control.error()));
    if (control->cancelled) return fail(state_error(kCancelledWhileCircuitOpen));
    if (stop.stop_requested()) return fail(state_error(kSchedulerClosed));
    const auto woke = circuit.wait_changed(stop, tick_deadline(manager.timings().circuit_poll));
    if (woke == WaitStatus::kClosed) return fail(CoreError::circuit_open());
    if (woke == WaitStatus::kStopped) continue;
    if (woke == WaitStatus::kTimedOut) {
      // With no request traffic nothing else would end the cool-down: this is the transition a
      // request makes once it has passed (failures and opened-at cleared, half-open published),
      // and nothing at all before then.
      (void)breaker.allow_circuit_request();
    }
    if (breaker.circuit_state() != net::CircuitState::kOpen) {
      (void)manager.set_state(transfer_id, PersistedTransferState::Running);
      return {};
    }
  }
}

Result<TransferControl> wait_while_paused(const TransferManager& manager,
                                          std::string_view transfer_id, std::stop_token stop) {
  bool marked_paused = false;
  for (;;) {
    auto control = manager.control_for(transfer_id);
    if (!control) return fail(std::move(control.error()));
    if (control->cancelled) {
      if (auto set = manager.set_state(transfer_id, PersistedTransferState::Cancelled); !set) {
        return fail(std::move(set.error()));
      }
      return fail(state_error(kTransferCancelled));
    }
    if (stop.stop_requested()) return fail(state_error(kSchedulerClosed));
    if (!control->paused) {
      if (marked_paused) {
        if (auto set = manager.mark_pause_state(transfer_id); !set) {
          return fail(std::move(set.error()));
        }
      }
      return *control;
    }
    if (!marked_paused) {
      marked_paused = true;
      if (auto set = manager.mark_pause_state(transfer_id); !set) {
        return fail(std::move(set.error()));
      }
    }
    manager.clock().sleep_for(stop, manager.timings().pause_poll);
  }
}

}  // namespace lanternwick::transfer

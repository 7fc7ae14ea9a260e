/*
 * Supplies the non-template steps of the retry loop: the guards before a try, the bookkeeping and
 * decision after a failed one, and the sleep between tries. The loop keeps the attempt counter and
 * passes it in; nothing is stored here between calls.
 */
#include "core/transfer/queue/run_with_retries.h"

#include <string>

#include "core/log/log.h"
#include "core/transfer/queue/job_guards.h"

namespace lanternwick::transfer::detail {

Result<void> attempt_guards(const TransferManager& manager, std::string_view transfer_id,
                            std::stop_token stop) {
  // The offline wait comes first, so the circuit is looked at only once that wait has ended well.
  if (auto offline = wait_while_offline(manager, transfer_id, stop); !offline) return offline;
  return wait_while_circuit_open(manager, transfer_id, stop);
}

AttemptDecision after_failed_attempt(const TransferManager& manager, std::string_view transfer_id,
                                     const std::stop_token& stop, std::uint32_t attempt,
                                     CoreError error) {
  // Settled before the error is classified, since an error caused by the stop could otherwise
  // count as retryable and schedule another try.
  if (stop.stop_requested()) {
    // The stop aborted whatever the step was waiting on; its error says nothing about the
    // transfer. A cancellation is what the step would have met at its next checkpoint.
    auto control = manager.control_for(transfer_id);
    if (!control) return {std::nullopt, std::move(control.error())};
    if (!control->cancelled) {
      return {std::nullopt, CoreError::state(std::string(kSchedulerClosed))};
    }
    // Besides giving the cancellation error, this call saves the cancelled state; if that save
    // fails, its error is the one recorded below.
    if (auto checked = manager.check_cancelled(transfer_id); !checked) {
      error = std::move(checked.error());
    }
  }
  const RetryClass cls = retry_class(error);
  const std::string display = error.display();
  log::warn(kTransferLogTarget, "transfer attempt failed",
            {{"transfer_id", transfer_id},
             {"attempt", attempt},
             {"kind", error.kind_name()},
             {"class", retry_class_name(cls)},
             {"error", display}});
  (void)manager.record_attempt_failure(transfer_id, attempt, error);
  // attempt counts the try that just failed: with max_attempts at 8, a failed try 7 still gets a
  // delay, while try 8 returns its error.
  if (cls != RetryClass::Retryable || attempt >= manager.retry_policy().max_attempts) {
    return {std::nullopt, std::move(error)};
  }
  const auto delay = manager.retry_policy().backoff_delay(attempt);
  log::info(kTransferLogTarget, "scheduling retry",
            {{"transfer_id", transfer_id},
             {"attempt", attempt},
             {"delay_ms", static_cast<std::uint64_t>(delay.count())}});
  return {delay, std::move(error)};
}

Result<void> backoff(const TransferManager& manager, std::string_view transfer_id,
                     const std::stop_token& stop, std::chrono::milliseconds delay) {
  // True means that the whole delay passed; otherwise the stop token ended the sleep.
  if (manager.clock().sleep_for(stop, delay)) return {};
  return fail(stopped_job_error(manager, transfer_id));
}

}  // namespace lanternwick::transfer::detail

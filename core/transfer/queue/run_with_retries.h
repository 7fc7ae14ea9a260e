#pragma once
// run_with_retries: the job-level attempt loop of every transfer job.
//
// Each round: wait_while_offline, then wait_while_circuit_open (a failure of either is returned at
// once: no log, no failure record, no retry, and the guards use no attempt); the attempt counter
// goes up by one (saturating; the first try is attempt 1); the step runs with it. On success its
// value is returned. On failure e:
//   - warn "transfer attempt failed" {transfer_id, attempt, kind, class, error} (target
//     zididedira_zeri_dedi::transfer), then TransferManager::record_attempt_failure, whose own
//     failure is dropped;
//   - Retryable and attempt below the policy's max_attempts: info "scheduling retry"
//     {transfer_id, attempt, delay_ms}, a backoff sleep of RetryPolicy::backoff_delay(attempt) on
//     the manager's clock, and the next round;
//   - otherwise e is returned.
// So one use makes at most 8 tries and 7 delays with the manager's policy.
//
// Cancellation: the loop takes the job's stop token. A stop during the backoff sleep ends the loop
// at once with the cancellation error (check_cancelled: "transfer cancelled", the state set
// cancelled), without a further record. A step that fails while the stop token is requested is
// taken to have failed for that stop: with the control cancelled its error becomes "transfer
// cancelled" (recorded and returned, never retried); otherwise (the manager shutting down) the
// loop returns "transfer scheduler closed" without bookkeeping.
//
// Runs on the job's thread; `step` is called on it.

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <stop_token>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/error/error.h"
#include "core/transfer/queue/transfer_manager.h"

namespace lanternwick::transfer {

namespace detail {

// What the loop does after a failed try: retry after `delay`, or return `error`.
struct AttemptDecision {
  std::optional<std::chrono::milliseconds> delay;
  CoreError error;
};

// The guards of one round.
Result<void> attempt_guards(const TransferManager& manager, std::string_view transfer_id,
                            std::stop_token stop);

// The bookkeeping and the decision after try `attempt` failed with `error`.
AttemptDecision after_failed_attempt(const TransferManager& manager, std::string_view transfer_id,
                                     const std::stop_token& stop, std::uint32_t attempt,
                                     CoreError error);

// The backoff sleep; the cancellation error when the stop token ended it.
Result<void> backoff(const TransferManager& manager, std::string_view transfer_id,
                     const std::stop_token& stop, std::chrono::milliseconds delay);

}  // namespace detail

// `step` is called as step(attempt) and answers a Result<T>; so does the loop.
template <class Step>
auto run_with_retries(const TransferManager& manager, std::string_view transfer_id,
                      std::stop_token stop, Step&& step)
    -> std::invoke_result_t<Step&, std::uint32_t> {
  std::uint32_t attempt = 0;
  for (;;) {
    if (auto guards = detail::attempt_guards(manager, transfer_id, stop); !guards) {
      return fail(std::move(guards.error()));
    }
    if (attempt < std::numeric_limits<std::uint32_t>::max()) ++attempt;
    auto outcome = step(attempt);
    if (outcome) return outcome;
    auto decision =
        detail::after_failed_attempt(manager, transfer_id, stop, attempt, std::move(outcome.error()));
    if (!decision.delay) return fail(std::move(decision.error));
    if (auto slept = detail::backoff(manager, transfer_id, stop, *decision.delay); !slept) {
      return fail(std::move(slept.error()));
    }
  }
}

}  // namespace lanternwick::transfer

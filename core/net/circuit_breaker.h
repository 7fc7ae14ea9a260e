#pragma once
// CircuitBreaker: stops control-plane requests for a while after the service kept failing.
//
// Counted failures (transport failures and 5xx replies of control-plane requests) are kept with
// their monotonic time; when `failure_threshold` of them fall within `failure_window`, the circuit
// opens and stays open for `open_cooldown`: allow_circuit_request() refuses every request. The
// first allow_circuit_request() after the cool-down turns the circuit half-open (the failure list
// starts empty) and lets requests through; one success closes it, `failure_threshold` new failures
// within the window open it again. Any success empties the failure list, so the threshold counts
// failures with no success between them.
//
// The state is published on a watch (closed, open, half-open) that wakes its waiters only when
// the value changes; transfer jobs pause on it and the shell forwards it to the front end.
//
// Copies share the state and the watch (the configuration is copied); every operation may be
// called from any thread. Each holds the state lock only for its own short update and publishes
// its change while still holding it, so once racing operations have returned, the watch holds the
// state the last of them left. No operation can fail.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/runtime/clock.h"
#include "core/runtime/watch.h"

namespace lanternwick::net {

enum class CircuitState { kClosed, kOpen, kHalfOpen };

// "closed", "open", "halfopen": the words of the status command.
std::string_view circuit_state_status_name(CircuitState state);
// "closed", "open", "halfOpen": the words of the "network-status-change" event.
std::string_view circuit_state_event_name(CircuitState state);

struct CircuitBreakerConfig {
  std::chrono::nanoseconds failure_window = std::chrono::seconds(30);
  std::chrono::nanoseconds open_cooldown = std::chrono::seconds(60);
  std::uint32_t failure_threshold = 5;
};

class CircuitBreaker {
 public:
  // An empty failure list, not open, the watch at closed. Time comes from `clock` (monotonic).
  explicit CircuitBreaker(CircuitBreakerConfig config = {},
                          std::shared_ptr<Clock> clock = Clock::system());

  // The check before a request: true to send it, false to refuse it (open, cool-down running).
  // Once the cool-down has passed, turns the circuit half-open and allows.
  bool allow_circuit_request();
  // One counted failure; opens the circuit when the threshold is reached within the window.
  void record_circuit_failure();
  // A reply outside 500 to 599: empties the failure list and closes the circuit.
  void record_circuit_success();
  // Closes the circuit and forgets every failure (after a change of server origin).
  void reset_circuit_breaker();
  // Publishes `state` when it differs from the watch's current value; wakes no one otherwise.
  void set_circuit_state(CircuitState state);

  // The watch's current value.
  CircuitState circuit_state() const { return watch_.get(); }
  // The watch itself, to subscribe to changes. The breaker publishes under its state lock, so a
  // predicate given to a receiver's wait_for must not call back into the breaker.
  const Watch<CircuitState>& circuit_watch() const { return watch_; }

  const CircuitBreakerConfig& config() const { return config_; }
  // Counted failures now in the list, and the time the circuit opened (none unless open).
  std::size_t failure_count() const;
  std::optional<Clock::SteadyTime> opened_at() const;

 private:
  struct State {
    mutable std::mutex mutex;
    std::deque<Clock::SteadyTime> failures;   // guarded by mutex; oldest first
    std::optional<Clock::SteadyTime> opened;  // guarded by mutex; set exactly while open
  };

  CircuitBreakerConfig config_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<State> state_;
  Watch<CircuitState> watch_;
};

}  // namespace lanternwick::net

#include "core/net/circuit_breaker.h"

#include <utility>

namespace lanternwick::net {

std::string_view circuit_state_status_name(CircuitState state) {
  switch (state) {
    case CircuitState::kClosed:
      return "closed";
    case CircuitState::kOpen:
      return "open";
    case CircuitState::kHalfOpen:
      return "halfopen";
  }
  return "closed";
}

std::string_view circuit_state_event_name(CircuitState state) {
  return state == CircuitState::kHalfOpen ? "halfOpen" : circuit_state_status_name(state);
}

CircuitBreaker::CircuitBreaker(CircuitBreakerConfig config, std::shared_ptr<Clock> clock)
    : config_(config),
      clock_(std::move(clock)),
      state_(std::make_shared<State>()),
      watch_(CircuitState::kClosed) {}

// Every change is published before the state lock is released: published after it, a success
// that closes could overtake a failure that opens and leave the watch saying open for a closed
// circuit. The watch takes only its own lock and runs no callbacks, so holding ours is safe.

bool CircuitBreaker::allow_circuit_request() {
  std::lock_guard lock(state_->mutex);
  if (!state_->opened) return true;
  if (clock_->steady_now() - *state_->opened < config_.open_cooldown) return false;
  state_->failures.clear();
  state_->opened.reset();
  set_circuit_state(CircuitState::kHalfOpen);
  return true;
}

void CircuitBreaker::record_circuit_failure() {
  std::lock_guard lock(state_->mutex);
  const auto now = clock_->steady_now();
  auto& failures = state_->failures;
  // An entry exactly one window old still counts.
  while (!failures.empty() && now - failures.front() > config_.failure_window) {
    failures.pop_front();
  }
  failures.push_back(now);
  if (failures.size() < config_.failure_threshold || state_->opened) return;
  state_->opened = now;
  set_circuit_state(CircuitState::kOpen);
}

void CircuitBreaker::record_circuit_success() {
  std::lock_guard lock(state_->mutex);
  state_->failures.clear();
  state_->opened.reset();
  set_circuit_state(CircuitState::kClosed);
}

void CircuitBreaker::reset_circuit_breaker() { record_circuit_success(); }

void CircuitBreaker::set_circuit_state(CircuitState state) { watch_.set(state); }

std::size_t CircuitBreaker::failure_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->failures.size();
}

std::optional<Clock::SteadyTime> CircuitBreaker::opened_at() const {
  std::lock_guard lock(state_->mutex);
  return state_->opened;
}

}  // namespace lanternwick::net

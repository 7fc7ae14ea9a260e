/*
 * Turns byte counts and limits into sleeps. acquire() books time on an instant shared by all
 * copies of a limiter, then sleeps outside the lock; pace_stream() works out one stream's delay
 * with no shared state. Both subtract time already spent on the chunk, and both sleep on the given
 * clock so that a stop can cut the wait short.
 */
#include "core/transfer/policy/bandwidth_limiter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lanternwick::transfer {
namespace {

using std::chrono::nanoseconds;

// bytes / limit seconds as whole nanoseconds; saturates far beyond any chunk's cost.
nanoseconds chunk_cost(std::uint64_t limit_bps, std::uint64_t bytes) {
  const double ns = std::round(static_cast<double>(bytes) / static_cast<double>(limit_bps) * 1e9);
  // A quarter of the range leaves room to add the cost to an instant without overflow.
  constexpr double kMax = static_cast<double>(std::numeric_limits<nanoseconds::rep>::max() / 4);
  return nanoseconds(static_cast<nanoseconds::rep>(std::min(ns, kMax)));
}

}  // namespace

BandwidthLimiter::BandwidthLimiter(std::shared_ptr<Clock> clock)
    : clock_(clock ? std::move(clock) : Clock::system()), state_(std::make_shared<State>()) {
  state_->next = clock_->steady_now();
}

void BandwidthLimiter::reset() {
  const auto now = clock_->steady_now();
  if (auto lock = state_->mutex.lock()) state_->next = now;
}

bool BandwidthLimiter::acquire(std::uint64_t limit_bps, std::uint64_t bytes,
                               nanoseconds credit, std::stop_token stop) {
  if (limit_bps == 0 || bytes == 0) return true;
  const nanoseconds cost = chunk_cost(limit_bps, bytes);
  const auto now = clock_->steady_now();
  // An instant before the clock's origin cannot be held: the floor is then now itself.
  const auto positive_credit = std::max(credit, nanoseconds::zero());
  const auto floor = positive_credit > now.time_since_epoch() ? now : now - positive_credit;
  nanoseconds wait{0};
  {
    auto lock = state_->mutex.lock();
    if (!lock) return true;  // a poisoned limiter paces nothing
    // With an old stored instant, 500 bytes at 1000 B/s cost 500 ms; a credit of 200 ms puts next
    // at now + 300 ms.
    const auto next = std::max(state_->next, floor) + cost;
    if (next > now) {
      // Booked before the lock is released, so callers queue: a second such chunk at the same
      // moment without credit gets now + 800 ms. A stopped sleep does not return its booking.
      state_->next = next;
      wait = next - now;
    } else {
      state_->next = now;
    }
  }
  if (wait == nanoseconds::zero()) return true;
  return clock_->sleep_for(std::move(stop), wait);
}

Clock::SteadyTime BandwidthLimiter::next_allowed() const {
  auto lock = state_->mutex.lock();
  return state_->next;
}

bool pace_stream(Clock& clock, nanoseconds credit, std::uint64_t limit_bps, std::uint64_t bytes,
                 std::stop_token stop) {
  if (limit_bps == 0 || bytes == 0) return true;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Dividing first when bytes * 1000 would wrap keeps the result huge, to be capped below. Whole
  // milliseconds round down, so a chunk costing under 1 ms is not delayed.
  const std::uint64_t expected_ms =
      bytes > kMax / 1000 ? kMax / limit_bps : bytes * 1000 / limit_bps;
  // The cap keeps the conversion from milliseconds to nanoseconds within range.
  constexpr std::uint64_t kMaxMs =
      static_cast<std::uint64_t>(std::numeric_limits<nanoseconds::rep>::max() / 1000000 / 4);
  const nanoseconds expected = std::chrono::milliseconds(std::min(expected_ms, kMaxMs));
  if (expected <= credit) return true;
  return clock.sleep_for(std::move(stop), expected - credit);
}

std::chrono::seconds chunk_timeout_for_limit(std::optional<std::uint64_t> limit_bps) noexcept {
  // A limit of 0 is no limit, as it is for the pacing.
  if (!limit_bps || *limit_bps == 0) return std::chrono::seconds(90);
  constexpr std::uint64_t kMiB = 1048576;
  const std::uint64_t l = *limit_bps;
  // Rounded-up seconds for 1 MiB: 16384 B/s gives 64, hence 3 * 64 + 30 = 222. Above 1 MiB/s the
  // answer is 1 anyway, and the branch keeps the sum from wrapping.
  const std::uint64_t c = l <= kMiB ? (kMiB + l - 1) / l : 1;
  return std::chrono::seconds(std::max<std::uint64_t>(3 * c, 60) + 30);
}

}  // namespace lanternwick::transfer

/*
 * Measures a transfer rate from timestamped running totals held in a ring buffer. record() first
 * drops samples the window no longer needs, then grows the ring if it is still full, then appends;
 * bytes_per_second() compares just the oldest and newest samples.
 */
#include "core/transfer/policy/speed_sampler.h"

#include <cmath>
#include <limits>

namespace lanternwick::transfer {
namespace {

constexpr std::size_t kReservedSamples = 64;

}  // namespace

SpeedSampler::SpeedSampler(std::chrono::nanoseconds window)
    : window_(window), ring_(kReservedSamples) {}

void SpeedSampler::record(Clock::SteadyTime at, std::uint64_t cumulative_bytes) {
  // With a 5 s window and samples at 0, 2 and 4 s, recording at 8 s drops 0, since 2 is 6 s old,
  // and keeps 2, since 4 is only 4 s old.
  while (count_ >= 2) {
    const auto second_oldest = at_index(1).at;
    const auto age = at > second_oldest ? at - second_oldest : Clock::SteadyTime::duration::zero();
    if (age <= window_) break;
    head_ = (head_ + 1) % ring_.size();
    --count_;
  }
  if (count_ == ring_.size()) {
    // Full: grow, laying the samples out oldest first again.
    std::vector<Sample> grown;
    grown.reserve(ring_.size() * 2);
    for (std::size_t i = 0; i < count_; ++i) grown.push_back(at_index(i));
    // Indexing wraps at the vector's size, so the spare slots must exist as elements, not just as
    // capacity.
    grown.resize(ring_.size() * 2);
    ring_ = std::move(grown);
    head_ = 0;
  }
  ring_[(head_ + count_) % ring_.size()] = Sample{at, cumulative_bytes};
  ++count_;
}

std::uint64_t SpeedSampler::bytes_per_second() const {
  if (count_ < 2) return 0;
  const Sample& oldest = at_index(0);
  const Sample& newest = at_index(count_ - 1);
  const auto span = newest.at > oldest.at ? newest.at - oldest.at
                                          : Clock::SteadyTime::duration::zero();
  if (span < std::chrono::milliseconds(100)) return 0;
  // A total that went backwards counts as no progress instead of wrapping to a huge difference.
  const std::uint64_t bytes = newest.bytes > oldest.bytes ? newest.bytes - oldest.bytes : 0;
  const double rate =
      static_cast<double>(bytes) / std::chrono::duration<double>(span).count();
  if (!(rate > 0)) return 0;  // also NaN
  // Converting a double beyond the integer's range is undefined, so such rates are caught first.
  if (rate >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(rate);
}

}  // namespace lanternwick::transfer

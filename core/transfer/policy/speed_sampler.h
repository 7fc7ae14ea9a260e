#pragma once
// SpeedSampler: the sliding-window rate meter behind the speed and ETA of progress records.
//
// record() keeps the samples that cover `window` plus one sample at or before its start (the
// measured span is therefore slightly longer than the window); bytes_per_second() is the byte
// difference over the time between the oldest and the newest sample, 0 with fewer than two samples
// or a span under 100 ms. Room for 64 samples is reserved at creation; old samples are discarded
// from the front without moving the rest, and the ring grows only when more are needed.
//
// Owned by one data path or progress task; not thread-safe.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/runtime/clock.h"

namespace lanternwick::transfer {

class SpeedSampler {
 public:
  explicit SpeedSampler(std::chrono::nanoseconds window);

  // Drops the oldest sample while the second-oldest lies more than `window` before `at` (at least
  // one sample always stays), then appends (at, cumulative_bytes).
  void record(Clock::SteadyTime at, std::uint64_t cumulative_bytes);

  // The rate over the held span, truncated; saturates at the largest value.
  std::uint64_t bytes_per_second() const;

  std::size_t size() const noexcept { return count_; }
  std::chrono::nanoseconds window() const noexcept { return window_; }

 private:
  struct Sample {
    Clock::SteadyTime at;
    std::uint64_t bytes;
  };
  const Sample& at_index(std::size_t i) const { return ring_[(head_ + i) % ring_.size()]; }

  std::chrono::nanoseconds window_;
  std::vector<Sample> ring_;
  std::size_t head_ = 0;   // index of the oldest sample
  std::size_t count_ = 0;  // samples held
};

}  // namespace lanternwick::transfer

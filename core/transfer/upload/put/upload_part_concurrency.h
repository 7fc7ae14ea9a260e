#pragma once
// PartConcurrency: how many part PUTs of one multipart upload run at once.
//
// Object storage keeps only whole parts, so every part PUT that a pause, a quit or a dropped
// connection ends loses what it sent. The upload therefore runs only as many parts at once as can
// each finish in about kPartSendTime at the upload's rate (parts_for_rate), at least 1 and at most
// the part workers the tuning allows. The upload's rate is
//   - with a limit in force (the transfer's own, else the settings' upload limit): the limit, or
//     the measured rate when one is known and lower (other uploads share the limit, or the link
//     is slower than it);
//   - without one: the measured rate; until a rate is known, one part runs.
// The measured rate is that of the upload's sent bytes over the last kPartRateWindow. A span in
// which the bytes did not grow (paused, or a try's bytes taken back) measures nothing: the count
// stays as it was. restart() forgets the samples, so that a pause's idle time is not taken for the
// link's rate.
//
// A lower count ends no part in flight; it only holds back the next ones. A higher one lets the
// dispatch loop start more parts at once, so the upload grows again as soon as the rate allows.
//
// Owned by the dispatch loop's thread; not thread-safe. Times are the manager's clock's.

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/runtime/clock.h"
#include "core/transfer/policy/speed_sampler.h"

namespace lanternwick::transfer {

// The span over which the dispatch measures the upload's rate.
inline constexpr std::chrono::nanoseconds kPartRateWindow = std::chrono::seconds(5);
// How often the dispatch loop, waiting for a free part slot, measures again and re-reads the
// limits, so that more parts start as soon as they allow (real time: only a wake to look again).
inline constexpr std::chrono::milliseconds kPartCountPoll{250};

class PartConcurrency {
 public:
  // Parts of `part_size` bytes (0 counts as 1), at most `most` at once (0 counts as 1).
  PartConcurrency(std::uint64_t part_size, std::uint64_t most);

  // Records the upload's sent counter at `now` and answers the count for `limit_bps`, the limit in
  // force (none or 0: no limit).
  std::uint64_t update(Clock::SteadyTime now, std::uint64_t sent,
                       std::optional<std::uint64_t> limit_bps);

  // Drops every sample: the next measurement starts at (`now`, `sent`). The count stays.
  void restart(Clock::SteadyTime now, std::uint64_t sent);

  // The count as last answered (1 before the first update).
  std::uint64_t current() const noexcept { return current_; }
  // The rate the last update measured, 0 when none was known.
  std::uint64_t measured_bps() const noexcept { return measured_; }

 private:
  std::uint64_t part_size_;
  std::uint64_t most_;
  SpeedSampler window_{kPartRateWindow};
  std::uint64_t current_ = 1;
  std::uint64_t measured_ = 0;
};

}  // namespace lanternwick::transfer

/*
 * Turns samples of the sent-byte counter into a part count: update() records one, picks the lower
 * of limit and measured rate, and converts it with parts_for_rate; a rate of 0 changes nothing.
 */
#include "core/transfer/upload/put/upload_part_concurrency.h"

#include <algorithm>

#include "core/transfer/upload/put/upload_dispatch.h"

namespace lanternwick::transfer {

PartConcurrency::PartConcurrency(std::uint64_t part_size, std::uint64_t most)
    : part_size_(std::max<std::uint64_t>(part_size, 1)), most_(std::max<std::uint64_t>(most, 1)) {}

std::uint64_t PartConcurrency::update(Clock::SteadyTime now, std::uint64_t sent,
                                      std::optional<std::uint64_t> limit_bps) {
  window_.record(now, sent);
  measured_ = window_.bytes_per_second();
  const std::uint64_t limit = limit_bps.value_or(0);
  std::uint64_t rate = measured_;
  // With limit 8000 and 3000 measured the rate is 3000; with nothing measured it is 8000.
  if (limit > 0) rate = measured_ > 0 ? std::min(limit, measured_) : limit;
  if (rate > 0) current_ = parts_for_rate(rate, part_size_, most_);
  return current_;
}

void PartConcurrency::restart(Clock::SteadyTime now, std::uint64_t sent) {
  window_ = SpeedSampler(kPartRateWindow);
  window_.record(now, sent);
  measured_ = 0;
}

}  // namespace lanternwick::transfer

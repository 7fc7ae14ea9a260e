#pragma once
// The two readings of the engine's clock that rows and rates take: the wall time as store time
// text (every row's updatedAt and every record's time), and the steady time between two instants.
// Both read the clock they are given, so a test's fake clock stamps and paces alike.

#include <chrono>
#include <string>

#include "core/runtime/clock.h"
#include "core/state/store_time.h"

namespace lanternwick::transfer {

inline std::string store_time_now(const Clock& clock) {
  return state::format_store_time(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(clock.wall_now()));
}

// Seconds from `from` to `to`; 0 when `to` is not later.
inline double seconds_between(Clock::SteadyTime from, Clock::SteadyTime to) {
  return to > from ? std::chrono::duration<double>(to - from).count() : 0.0;
}

}  // namespace lanternwick::transfer

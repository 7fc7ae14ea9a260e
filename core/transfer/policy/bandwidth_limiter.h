#pragma once
// Bandwidth pacing of the data paths, and the longest wait for a download's next chunk.
//
// Which limit applies to a chunk is the data path's choice: the transfer's own
// `bandwidth_limit_bps` when present, paced by pace_stream; otherwise the direction's limit from the
// settings when present, paced by that direction's BandwidthLimiter; otherwise none.
//
// `credit` is the time already spent on the chunk (the download paths: the time since the chunk
// arrived, spent writing it; the upload body stream: zero).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

#include "core/runtime/clock.h"
#include "core/runtime/poisonable_mutex.h"

namespace lanternwick::transfer {

// BandwidthLimiter: one shared "next allowed instant" per direction, so that a direction's limit
// holds for the sum of its transfers. Every chunk pushes the instant forward by its own cost
// (bytes / limit); a chunk never waits for time already past, and idle time is not saved up for
// later bursts. reset() (every settings change) moves the instant to now, dropping any debt run up
// under the old limit.
//
// A cheap handle: copies share the instant. Thread-safe: the lock is held only to read and move
// the instant, never across the sleep. A poisoned lock disables pacing for that chunk.
class BandwidthLimiter {
 public:
  // Holds the current instant of `clock` as its next allowed instant.
  explicit BandwidthLimiter(std::shared_ptr<Clock> clock = Clock::system());

  // The next allowed instant becomes now.
  void reset();

  // Returns when a chunk of `bytes` may proceed under `limit_bps` shared by every caller:
  //   limit or bytes 0: at once;
  //   cost = bytes / limit seconds (rounded to whole nanoseconds); floor = now - credit (now
  //   itself when that falls before the clock's origin); next = max(stored, floor) + cost; if
  //   next is later than now, store it and sleep next - now on the clock; otherwise store now and
  //   do not sleep.
  // The sleep ends early when `stop` is requested. Answers false when stopped, true otherwise.
  bool acquire(std::uint64_t limit_bps, std::uint64_t bytes, std::chrono::nanoseconds credit,
               std::stop_token stop = {});

  // The stored instant (tests).
  Clock::SteadyTime next_allowed() const;

 private:
  struct State {
    PoisonableMutex mutex;
    Clock::SteadyTime next;  // guarded by mutex
  };
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<State> state_;
};

// Pacing of one stream by itself (a transfer with its own limit): nothing is shared.
//   limit or bytes 0: at once;
//   expected = bytes * 1000 / limit whole milliseconds (saturating when bytes * 1000 overflows);
//   sleeps expected - credit on `clock` when expected is greater than the credit.
// Answers false when `stop` ended the sleep, true otherwise.
bool pace_stream(Clock& clock, std::chrono::nanoseconds credit, std::uint64_t limit_bps,
                 std::uint64_t bytes, std::stop_token stop = {});

// The longest a download may wait for its next chunk under the limit L (bytes per second):
//   no L or L = 0 (no limit): 90 s; otherwise c = ceil(1048576 / L) when that is at most
//   1048576, else 1;
//   max(3c, 60) + 30 seconds. 65536 B/s: 90 s; 16384: 222 s; 10000: 345 s.
std::chrono::seconds chunk_timeout_for_limit(std::optional<std::uint64_t> limit_bps) noexcept;

}  // namespace lanternwick::transfer

/*
 * Implements real sleeping as a condition-variable wait that a stop token can interrupt, and a
 * hand-driven clock for tests. The fake clock keeps elapsed time, wall time and a sleeper count
 * under one mutex, and one condition variable serves both the sleepers and the threads waiting for
 * them. A test calls wait_for_sleepers() until a worker parks, then advance() to carry time past
 * its deadline.
 */
#include "core/runtime/clock.h"

namespace lanternwick {

std::shared_ptr<Clock> Clock::system() {
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

bool sleep_for(std::stop_token stop, std::chrono::nanoseconds d) {
  if (d <= std::chrono::nanoseconds::zero()) return !stop.stop_requested();
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  // Nothing ever notifies cv except the stop token, so the predicate is "stopped".
  const bool stopped = cv.wait_for(lock, stop, d, [] { return false; });
  // wait_for gives back the predicate's value, false on timeout and stop alike, so
  // stop_requested() decides the answer.
  return !stopped && !stop.stop_requested();
}

bool SystemClock::sleep_for(std::stop_token stop, std::chrono::nanoseconds d) {
  return lanternwick::sleep_for(std::move(stop), d);
}

FakeClock::FakeClock(WallTime wall_start) : wall_(wall_start) {}

Clock::SteadyTime FakeClock::steady_now() const {
  std::lock_guard lock(mutex_);
  return SteadyTime(std::chrono::duration_cast<SteadyTime::duration>(elapsed_));
}

Clock::WallTime FakeClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

bool FakeClock::sleep_for(std::stop_token stop, std::chrono::nanoseconds d) {
  std::unique_lock lock(mutex_);
  // Measured on elapsed_, so set_wall() never moves it: a 10 s sleep begun at 5 s ends at 15 s,
  // and advance(4 s) leaves it asleep at 9 s.
  const auto deadline = elapsed_ + d;
  ++sleepers_;
  changed_.notify_all();
  const bool done = changed_.wait(lock, stop, [&] { return elapsed_ >= deadline; });
  --sleepers_;
  changed_.notify_all();
  return done;
}

void FakeClock::advance(std::chrono::nanoseconds d) {
  {
    std::lock_guard lock(mutex_);
    elapsed_ += d;
    wall_ += std::chrono::duration_cast<WallTime::duration>(d);
  }
  changed_.notify_all();
}

void FakeClock::set_wall(WallTime t) {
  std::lock_guard lock(mutex_);
  wall_ = t;
}

int FakeClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_;
}

void FakeClock::wait_for_sleepers(int n, std::stop_token stop) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, stop, [&] { return sleepers_ >= n; });
}

}  // namespace lanternwick

#pragma once
// Clock: the one source of time for code that waits or stamps.
//
// Code that sleeps between retries or stamps records takes a Clock so tests can replace real time
// with FakeClock and run in microseconds. SystemClock is the real one; sleeps on it end early when
// the stop token is requested.
//
// Thread-safe: any thread may read time or sleep on the same Clock.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

namespace lanternwick {

class Clock {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;
  using WallTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  virtual SteadyTime steady_now() const = 0;
  virtual WallTime wall_now() const = 0;
  // Waits for `d` unless `stop` is requested first. Answers true when the whole time passed.
  virtual bool sleep_for(std::stop_token stop, std::chrono::nanoseconds d) = 0;

  // The process's real clock (shared, stateless).
  static std::shared_ptr<Clock> system();
};

class SystemClock final : public Clock {
 public:
  SteadyTime steady_now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  bool sleep_for(std::stop_token stop, std::chrono::nanoseconds d) override;
};

// A clock that only moves when told. Sleepers wake when advance() carries time past their
// deadline, or when their stop token is requested.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(WallTime wall_start = WallTime{std::chrono::hours(24 * 365 * 56)});

  SteadyTime steady_now() const override;
  WallTime wall_now() const override;
  bool sleep_for(std::stop_token stop, std::chrono::nanoseconds d) override;

  // Moves both steady and wall time forward and wakes every sleeper whose time has come.
  void advance(std::chrono::nanoseconds d);
  // Sets the wall time alone (steady time never goes back).
  void set_wall(WallTime t);
  // How many threads are asleep on this clock now; lets a test wait until a worker parks.
  int sleepers() const;
  // Blocks until at least `n` threads sleep on this clock (or `stop` is requested).
  void wait_for_sleepers(int n, std::stop_token stop = {}) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  std::chrono::nanoseconds elapsed_{0};  // guarded by mutex_
  WallTime wall_;                        // guarded by mutex_
  int sleepers_ = 0;                     // guarded by mutex_
};

// Sleeps on real time for `d`, ending early when `stop` is requested. Answers true when the whole
// time passed, false when it was stopped.
bool sleep_for(std::stop_token stop, std::chrono::nanoseconds d);

}  // namespace lanternwick

#pragma once
// ConnectionPool: idle connections waiting for the next request to the same origin.
//
// libcurl keeps a finished transfer's connection in the connection cache of the multi handle that
// ran it. A shared connection cache is not safe for transfers on concurrent threads, so each
// pooled entry is a multi handle of its own that caches at most one connection: a request checks
// out an entry for its origin (or a new one), runs on it alone, and checks it back in when it has
// finished cleanly. An entry whose transfer was aborted is closed instead, so that an idle entry
// always stands for one open connection.
//
// Bounds: at most `max_idle_per_host` idle entries per origin key and `max_idle_total` in all
// (the oldest go first); entries idle longer than `idle_timeout` are closed on the next check-in or
// check-out.
//
// Internal to the HTTP transport. Thread-safe; a checked-out entry belongs to one thread.

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace lanternwick::api::detail {

class MultiSlot {
 public:
  MultiSlot();
  ~MultiSlot();
  MultiSlot(const MultiSlot&) = delete;
  MultiSlot& operator=(const MultiSlot&) = delete;

  CURLM* multi() const { return multi_; }
  bool valid() const { return multi_ != nullptr; }

 private:
  CURLM* multi_;
};

class ConnectionPool {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;

  ConnectionPool(std::size_t max_idle_per_host, std::size_t max_idle_total,
                 std::chrono::seconds idle_timeout);

  // The most recently used idle entry for `key`, or a new one; nullptr when none can be made.
  std::unique_ptr<MultiSlot> checkout(const std::string& key);
  // Keeps `slot` for the next request to `key` when `reusable`; closes it otherwise.
  void checkin(const std::string& key, std::unique_ptr<MultiSlot> slot, bool reusable);

  std::size_t idle() const;

 private:
  struct Idle {
    std::string key;
    std::unique_ptr<MultiSlot> slot;
    SteadyTime since;
  };
  // Moves expired or surplus entries into `out` so they are closed outside the lock.
  void prune_locked(SteadyTime now, std::list<Idle>& out);

  const std::size_t max_idle_per_host_;
  const std::size_t max_idle_total_;
  const std::chrono::seconds idle_timeout_;

  mutable std::mutex mutex_;
  std::list<Idle> idle_;  // guarded by mutex_; most recently checked in first
};

}  // namespace lanternwick::api::detail

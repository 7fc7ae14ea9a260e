#pragma once
// The health monitor: a background task that probes the service's health path and publishes the
// outcome on the network-state channel, which it alone writes.
//
// Each round reads the current origin (so a change of origin is probed from the next round on),
// sends a HEAD to "/api/desktop-transfer/v1/health" on it (the origin itself should that fail to
// resolve) through the client's HTTP client, outside the circuit breaker, and publishes online or
// offline; the channel wakes its waiters only when the value changes. Then it sleeps the interval:
// the time between two probes is the interval plus the probe's duration. The first probe starts at
// once. Probes never overlap; the monitor logs nothing and never touches the breaker.
//
// The monitor runs until its stop token is requested (the task pool's shutdown, at process exit).

#include <chrono>
#include <memory>
#include <stop_token>
#include <string_view>

#include "core/api/client.h"
#include "core/http/http_client.h"
#include "core/net/network_state.h"
#include "core/runtime/clock.h"
#include "core/runtime/task_pool.h"

namespace lanternwick::net {

inline constexpr std::string_view kHealthPath = "/api/desktop-transfer/v1/health";

struct HealthMonitorTimings {
  std::chrono::nanoseconds interval = std::chrono::seconds(30);
  std::chrono::milliseconds probe_timeout = std::chrono::seconds(5);
};

// The probe loop, on the calling thread, until `stop` is requested. The interval is slept on
// `clock` (so tests can drive it); the probe limit is real time.
void run_health_monitor(api::ApiClient client, HealthMonitorTimings timings, api::HttpClient http,
                        NetworkStateChannel channel, std::stop_token stop,
                        std::shared_ptr<Clock> clock = Clock::system());

// Starts run_health_monitor as a task of its own on `pool` (documented timings unless told
// otherwise) with the client's own HTTP client, and never waits for it.
void spawn_health_monitor(TaskPool& pool, api::ApiClient client, NetworkStateChannel channel,
                          HealthMonitorTimings timings = {},
                          std::shared_ptr<Clock> clock = Clock::system());

}  // namespace lanternwick::net

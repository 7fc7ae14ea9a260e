/*
 * Runs the probe loop and starts it on the task pool. Each round builds the health URL, hands it
 * to probe_health and publishes the answer; a stop request ends the loop at its test, in the probe
 * or in the sleep.
 */
#include "core/health/health_monitor.h"

#include <string>
#include <utility>

#include "core/health/health_probe.h"

namespace lanternwick::net {

void run_health_monitor(api::ApiClient client, HealthMonitorTimings timings, api::HttpClient http,
                        NetworkStateChannel channel, std::stop_token stop,
                        std::shared_ptr<Clock> clock) {
  while (!stop.stop_requested()) {
    const url::BackendSettings settings = client.settings();
    auto health = settings.server_url().join(kHealthPath);
    std::string target = health ? health->href() : settings.server_url().href();
    const auto outcome = probe_health(http, std::move(target), timings.probe_timeout, stop);
    if (!outcome) return;  // stopped mid-probe
    // Reached only with a known outcome, so a stop leaves the last published state standing.
    set_network_state(channel, *outcome);
    if (!clock->sleep_for(stop, timings.interval)) return;
  }
}

void spawn_health_monitor(TaskPool& pool, api::ApiClient client, NetworkStateChannel channel,
                          HealthMonitorTimings timings, std::shared_ptr<Clock> clock) {
  // Taken before the capture below moves `client` away.
  api::HttpClient http = client.http_client();
  // The lambda is mutable so that its single run can move the captures on into the loop.
  pool.spawn("health monitor", [client = std::move(client), timings, http = std::move(http),
                                channel = std::move(channel),
                                clock = std::move(clock)](std::stop_token stop) mutable {
    run_health_monitor(std::move(client), timings, std::move(http), std::move(channel),
                       std::move(stop), std::move(clock));
  });
}

}  // namespace lanternwick::net

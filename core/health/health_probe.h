#pragma once
// One health probe: a HEAD request to the service's health URL, outside the circuit breaker.
//
// The outcome: a reply with status 200 to 499 is online; any other status, any transport failure
// and no reply within `timeout` are offline. The reply body is never read. The probe carries no
// token and no body, and is never refused or counted by the breaker.
//
// Runs on the calling thread; any thread may probe.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

#include "core/http/http_client.h"
#include "core/net/network_state.h"

namespace lanternwick::net {

// Probes `url` once. Answers nullopt only when `stop` was requested (the outcome is then unknown).
std::optional<NetworkState> probe_health(const api::HttpClient& http, std::string url,
                                         std::chrono::milliseconds timeout, std::stop_token stop);

// The outcome for a reply status: online for 200 to 499.
NetworkState network_state_for_status(std::uint16_t status);

}  // namespace lanternwick::net

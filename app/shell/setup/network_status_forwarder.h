#pragma once
// The network-status forwarder: tells the front end whether the service answers and what state
// the circuit breaker is in, as the event "network-status-change".
//
// The payload is {"circuit":...,"online":...} in that order: "closed", "open" or "halfOpen", then
// "online" or "offline". One event goes out at start with the current values, then one after each
// change of either watch; a pass reads both current values, so one event may cover two changes.
// The writers of both watches publish real changes only, so every later event follows a change.
//
// Both watches live as long as the application state; should one close all the same, the
// forwarder ends.

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/host/app_handle.h"
#include "core/net/circuit_breaker.h"
#include "core/net/network_state.h"
#include "core/runtime/task_pool.h"
#include "core/runtime/watch.h"

namespace lanternwick::shell {

inline constexpr std::string_view kNetworkStatusEvent = "network-status-change";

// {"circuit":"halfOpen","online":"online"}, say.
std::string network_status_payload(net::CircuitState circuit, net::NetworkState online);

// The loop on the calling thread, until `stop` is requested or a watch closes.
void run_network_status_forwarder(std::stop_token stop, host::AppHandle& app,
                                  net::NetworkStateChannel network,
                                  Watch<net::CircuitState> circuit);

// Runs the loop as a task of `pool`, holding `app` for as long as it runs.
void forward_network_status(TaskPool& pool, std::shared_ptr<host::AppHandle> app,
                            net::NetworkStateChannel network, Watch<net::CircuitState> circuit);

}  // namespace lanternwick::shell

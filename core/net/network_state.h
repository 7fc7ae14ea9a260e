#pragma once
// NetworkState: whether the service answered its last health probe.
//
// The channel is a watch holding one NetworkState, online until the first probe says otherwise.
// The health monitor is its only writer; transfer jobs pause on it while it is offline, and the
// shell forwards its changes to the front end. Setting the value it already holds wakes nobody.
//
// The channel is a cheap handle: copies share the value. Thread-safe.

#include <string_view>

#include "core/runtime/watch.h"

namespace lanternwick::net {

enum class NetworkState { kOnline, kOffline };

// "online" or "offline".
std::string_view network_state_name(NetworkState state);

using NetworkStateChannel = Watch<NetworkState>;

// A new channel holding online.
NetworkStateChannel network_state_channel();
// The channel's current value, without waiting.
NetworkState network_state(const NetworkStateChannel& channel);
// Stores `state` and wakes the waiters, only when it differs from the current value. Answers
// whether it changed anything.
bool set_network_state(NetworkStateChannel& channel, NetworkState state);

}  // namespace lanternwick::net

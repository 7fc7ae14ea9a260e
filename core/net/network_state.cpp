/*
 * Wraps a watch in plain functions; setting hands back the watch's own answer, so whether a value
 * counts as a change is decided there.
 */
#include "core/net/network_state.h"

namespace lanternwick::net {

std::string_view network_state_name(NetworkState state) {
  // Any value other than online reads as offline.
  return state == NetworkState::kOnline ? "online" : "offline";
}

NetworkStateChannel network_state_channel() { return NetworkStateChannel(NetworkState::kOnline); }

NetworkState network_state(const NetworkStateChannel& channel) { return channel.get(); }

bool set_network_state(NetworkStateChannel& channel, NetworkState state) {
  return channel.set(state);
}

}  // namespace lanternwick::net

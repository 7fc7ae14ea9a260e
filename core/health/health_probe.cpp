/*
 * Turns one HEAD exchange into online or offline: probe_health sends it and leaves judging the
 * status to network_state_for_status.
 */
#include "core/health/health_probe.h"

#include <utility>

namespace lanternwick::net {

NetworkState network_state_for_status(std::uint16_t status) {
  // A 404 still shows a server answering, so it is online; 503 is offline.
  return status >= 200 && status <= 499 ? NetworkState::kOnline : NetworkState::kOffline;
}

std::optional<NetworkState> probe_health(const api::HttpClient& http, std::string url,
                                         std::chrono::milliseconds timeout, std::stop_token stop) {
  api::Request request;
  request.method = api::Method::kHead;
  request.url = std::move(url);
  request.timeout = timeout;
  auto reply = http.send(std::move(request), stop);
  if (!reply) {
    // Tested first: a cancelled send says nothing about the network.
    if (reply.error().is_cancelled()) return std::nullopt;
    return NetworkState::kOffline;
  }
  return network_state_for_status(reply->status());
}

}  // namespace lanternwick::net

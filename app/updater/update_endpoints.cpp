/*
 * Lists the update manifest addresses, the server's own first and the built-in one after it. An
 * address that cannot be built or parsed fails the whole list.
 */
#include "app/updater/update_endpoints.h"

#include <algorithm>

#include "app/updater/updater_config.h"

namespace lanternwick::updater {

std::expected<std::vector<std::string>, std::string> update_endpoints(const url::Url& origin) {
  std::vector<std::string> endpoints;
  // An origin with another scheme adds nothing, which leaves the built-in address alone.
  if (origin.scheme() == "https") {
    auto own = origin.join(kUpdateManifestPath);
    if (!own) return std::unexpected(own.error().display());
    endpoints.push_back(own->href());
  }
  auto built_in = url::Url::parse(kBuiltInUpdateUrl);
  if (!built_in) return std::unexpected(built_in.error().display());
  if (std::find(endpoints.begin(), endpoints.end(), built_in->href()) == endpoints.end()) {
    endpoints.push_back(built_in->href());
  }
  return endpoints;
}

// Makes no request itself: the result is the address list for the configured server.
std::expected<std::vector<std::string>, std::string> check_update(const api::ApiClient& api) {
  return update_endpoints(api.settings().server_url());
}

}  // namespace lanternwick::updater

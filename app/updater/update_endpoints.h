#pragma once
// The manifest endpoints of one update check, built anew for every check from the origin in use:
//   1. the origin + "/desktop/updater.json", only when the origin's scheme is "https" (a local
//      http origin adds nothing);
//   2. kBuiltInUpdateUrl, unless the list already holds that very URL text.
// So the built-in default origin gives one entry and any other https origin two, its own first.
//
// Pure; any thread.

#include <expected>
#include <string>
#include <vector>

#include "core/api/client.h"
#include "core/url/url.h"

namespace lanternwick::updater {

// The list for `origin` (a root origin), or the URL parser's error text.
std::expected<std::vector<std::string>, std::string> update_endpoints(const url::Url& origin);

// update_endpoints of the origin `api` uses now (read once, under the client's read lock).
std::expected<std::vector<std::string>, std::string> check_update(const api::ApiClient& api);

}  // namespace lanternwick::updater

#pragma once
// Small helpers of the session command tests: the secret store's entries, the session held and
// the launch-claim slot of a harness.

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/auth/secret_store.h"
#include "tests/support/command_harness.h"

namespace lanternwick::testing {

inline const std::string kRefreshEntry(auth::kRefreshTokenKey);
inline const std::string kRefreshOriginEntry(auth::kRefreshTokenOriginKey);
inline const std::string kScopedEntry(auth::kScopedSessionKey);

inline std::optional<std::string> entry(CommandHarness& harness, const std::string& key) {
  std::lock_guard lock(harness.secrets().mutex_);
  auto found = harness.secrets().values.find(key);
  if (found == harness.secrets().values.end()) return std::nullopt;
  return found->second;
}

inline void seed_entry(CommandHarness& harness, const std::string& key, std::string value) {
  std::lock_guard lock(harness.secrets().mutex_);
  harness.secrets().values[key] = std::move(value);
}

// The token of the session held: the account's access token or the scoped token; empty when
// signed out.
inline std::string held_token(CommandHarness& harness) {
  const auto session = harness.state().api.session();
  if (const auto* account = session.account()) return account->access_token;
  if (const auto* scoped = session.scoped()) return scoped->access_token;
  return {};
}

inline std::optional<app::LanternwickClaim> current_claim(CommandHarness& harness) {
  std::shared_lock lock(harness.state().current_claim->mutex);
  return harness.state().current_claim->claim;
}

inline std::vector<FakeRequest> requests_to_path(CommandHarness& harness, std::string_view path) {
  std::vector<FakeRequest> found;
  for (auto& request : harness.service().service().requests()) {
    if (request.path == path) found.push_back(std::move(request));
  }
  return found;
}

}  // namespace lanternwick::testing

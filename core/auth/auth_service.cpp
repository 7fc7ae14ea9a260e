#include "core/auth/auth_service.h"

#include <utility>

#include "core/log/log.h"

namespace lanternwick::auth {
namespace {

constexpr std::string_view kTarget = "zididedira_zeri_dedi::auth";

}  // namespace

void warn_not_persisted(const CoreError& error) {
  log::warn(kTarget,
            "refresh token could not be persisted to secure storage; session continues in memory",
            {{"error", error.display()}});
}

bool persist_refresh_token(const SecretStore& store, const std::string& refresh_token,
                           std::string_view origin) {
  // The old token goes first, so that a failure part way never leaves a token beside the origin
  // of another server; a token without its origin is simply never sent.
  Result<void> stored = store.remove(kRefreshTokenKey);
  if (stored) stored = store.set(kRefreshTokenOriginKey, origin);
  if (stored) stored = store.set(kRefreshTokenKey, refresh_token);
  if (!stored) {
    warn_not_persisted(stored.error());
    return false;
  }
  log::info(kTarget, "account refresh token persisted to secure storage");
  return true;
}

Result<void> delete_refresh_token(const SecretStore& store) {
  Result<void> token_removed = store.remove(kRefreshTokenKey);
  Result<void> origin_removed = store.remove(kRefreshTokenOriginKey);
  if (!token_removed) return token_removed;
  return origin_removed;
}

void remove_refresh_token(const SecretStore& store) {
  if (auto removed = delete_refresh_token(store); !removed) {
    log::warn(kTarget, "refresh token could not be removed from secure storage",
              {{"error", removed.error().display()}});
    return;
  }
  log::debug(kTarget, "account refresh token removed from secure storage");
}

void remove_scoped_session(const SecretStore& store) {
  if (auto removed = store.remove(kScopedSessionKey); !removed) {
    log::warn(kTarget, "Lanternwick scoped session could not be removed from secure storage",
              {{"error", removed.error().display()}});
    return;
  }
  log::debug(kTarget, "Lanternwick scoped session removed from secure storage");
}

AuthService::AuthService(api::ApiClient api, std::shared_ptr<SecretStore> secret_store)
    : api_(std::move(api)),
      secret_store_(std::move(secret_store)),
      transition_lock_(std::make_shared<CancellableMutex>()) {}

void AuthService::install_token_persistence() const {
  // The hook keeps its own handle: it may outlive this service's copy that installed it.
  std::shared_ptr<SecretStore> store = secret_store_;
  api::ApiClient api = api_;  // copies share the hook slot
  api.set_token_hook(
      api::TokenHook([store](const std::string& refresh_token, const std::string& origin) {
        persist_refresh_token(*store, refresh_token, origin);
      }));
}

Result<api::AccountSessionResponse> AuthService::restore_account_session(
    std::optional<std::string> device_name, std::optional<std::string> device_id,
    std::stop_token stop) const {
  auto transition = transition_lock_->lock(stop);
  if (!transition) return fail(CoreError::network("session restore was cancelled"));

  Result<std::optional<std::string>> stored = secret_store_->get(kRefreshTokenKey);
  if (!stored) return fail(stored.error());
  if (!*stored) {
    log::info(kTarget, "no account refresh token found in secure storage");
    return fail(CoreError::unauthorized());
  }
  // A token goes back only to the server that issued it: the origin in use may have been changed
  // at start (environment, settings file) since the token was stored. The entries stay for when
  // the user returns to that server.
  const std::string origin = api_.server_url();
  Result<std::optional<std::string>> issued_by = secret_store_->get(kRefreshTokenOriginKey);
  if (!issued_by) return fail(issued_by.error());
  if (!*issued_by || **issued_by != origin) {
    log::info(kTarget, "stored account refresh token was issued by another server; not sent");
    return fail(CoreError::unauthorized());
  }
  log::info(kTarget, "account refresh token found in secure storage; refreshing session");
  install_token_persistence();

  Result<api::AccountSessionResponse> reply =
      api_.refresh_session(std::move(**stored), std::move(device_name), std::move(device_id), stop);
  if (!reply) return reply;
  if (reply->refresh_token) {
    persist_refresh_token(*secret_store_, *reply->refresh_token, origin);
  } else {
    log::warn(kTarget, "refresh response did not include a rotated refresh token");
  }
  return reply;
}

Result<std::optional<api::AccountSessionResponse>> AuthService::ensure_session(
    std::optional<std::string> device_name, std::optional<std::string> device_id,
    std::stop_token stop) const {
  if (!api_.session().signed_out()) return std::optional<api::AccountSessionResponse>();
  Result<api::AccountSessionResponse> restored =
      restore_account_session(std::move(device_name), std::move(device_id), stop);
  if (!restored) return fail(restored.error());
  return std::optional<api::AccountSessionResponse>(std::move(*restored));
}

}  // namespace lanternwick::auth

// The account flows of AuthService: password sign-in, its two-factor step, sign-out, and the
// listings that first make sure a session is held.

#include <functional>
#include <string>
#include <utility>

#include "core/auth/auth_service.h"
#include "core/log/log.h"

namespace lanternwick::auth {
namespace {

constexpr std::string_view kTarget = "zididedira_zeri_dedi::auth";

// How one sign-in step differs from the other.
struct SignInStep {
  // Whether a reply asking for a second factor stores nothing (the password step).
  bool honours_requires_2fa;
  std::string_view no_refresh_token_warning;
};

constexpr SignInStep kPasswordStep{true,
                                   "login response did not include a refresh token to remember"};
constexpr SignInStep kTwoFactorStep{false,
                                    "2fa response did not include a refresh token to remember"};

using SendSignIn = std::function<Result<api::AccountSessionResponse>(std::stop_token)>;

// The steps both sign-ins share; the caller holds transition_lock.
Result<SignedIn> run_sign_in(const AuthService& service, const SignInStep& step,
                             const SignInRequest& request, const SendSignIn& send,
                             std::stop_token stop) {
  api::ApiClient api = service.api();  // copies share the session and the hook slot
  const SecretStore& store = *service.secret_store();

  // Every attempt ends a launch claim's session, whatever it answers. A store that fails here is
  // not asked to keep the new session: a hung one would hold the sign-in for its time limit once
  // per call, and one warning says all there is to say.
  Result<void> scoped_removed = store.remove(kScopedSessionKey);
  if (scoped_removed) log::debug(kTarget, "Lanternwick scoped session removed from secure storage");
  const auto warn_scoped_removal = [&] {
    log::warn(kTarget, "Lanternwick scoped session could not be removed from secure storage",
              {{"error", scoped_removed.error().display()}});
  };
  // A forgetful sign-in must not have a token of its reply written by an earlier hook.
  if (!request.remember) api.set_token_hook(std::nullopt);

  const std::string origin = api.server_url();
  Result<api::AccountSessionResponse> reply = send(std::move(stop));
  const auto finish_without_store = [&] {
    if (!scoped_removed) warn_scoped_removal();
  };
  if (!reply) {
    finish_without_store();
    return fail(reply.error());
  }
  // Tokens issued by a server the user has since left are not kept.
  if (auto same = api::ensure_same_server(api, origin); !same) {
    finish_without_store();
    return fail(same.error());
  }

  if (step.honours_requires_2fa && reply->requires_2fa.value_or(false)) {
    finish_without_store();
    return SignedIn{std::move(*reply), true};
  }

  if (reply->access_token && reply->refresh_token) {
    api.store_account_session(*reply->access_token, *reply->refresh_token);
  }
  bool kept = true;
  if (!request.remember) {
    // Forgetting is worth a second wait: a token left behind would sign the user in next time.
    finish_without_store();
    remove_refresh_token(store);
  } else if (reply->refresh_token) {
    if (scoped_removed) {
      kept = persist_refresh_token(store, *reply->refresh_token, origin);
    } else {
      warn_not_persisted(scoped_removed.error());
      kept = false;
    }
    service.install_token_persistence();
  } else {
    finish_without_store();
    log::warn(kTarget, step.no_refresh_token_warning);
  }
  return SignedIn{std::move(*reply), kept};
}

}  // namespace

Result<SignedIn> AuthService::login(std::string_view email,
                                                       std::string_view password,
                                                       SignInRequest request,
                                                       std::stop_token stop) const {
  auto transition = transition_lock_->lock(stop);
  if (!transition) return fail(CoreError::network("sign-in was cancelled"));
  const SendSignIn send = [&](std::stop_token s) {
    return api_.login(email, password, request.device_name, request.device_id, std::move(s));
  };
  return run_sign_in(*this, kPasswordStep, request, send, std::move(stop));
}

Result<SignedIn> AuthService::verify_2fa(std::string_view pending_token,
                                                            std::string_view code,
                                                            SignInRequest request,
                                                            std::stop_token stop) const {
  auto transition = transition_lock_->lock(stop);
  if (!transition) return fail(CoreError::network("two-factor sign-in was cancelled"));
  const SendSignIn send = [&](std::stop_token s) {
    return api_.verify_2fa(pending_token, code, request.device_name, request.device_id,
                           std::move(s));
  };
  return run_sign_in(*this, kTwoFactorStep, request, send, std::move(stop));
}

Result<void> AuthService::logout(std::stop_token stop) const {
  auto transition = transition_lock_->lock(stop);
  if (!transition) return fail(CoreError::network("sign-out was cancelled"));
  api::ApiClient api = api_;

  Result<std::optional<std::string>> stored = secret_store_->get(kRefreshTokenKey);
  // The stored token is the one a later run would restore, so it is the one to revoke; the
  // session's own token stands in when the store cannot be read or holds none. A stored token
  // that another server issued is never sent to this one.
  bool stored_here = false;
  if (stored && *stored) {
    auto issued_by = secret_store_->get(kRefreshTokenOriginKey);
    stored_here = issued_by && *issued_by && **issued_by == api.server_url();
  }
  std::optional<std::string> to_revoke =
      stored_here ? std::optional<std::string>(**stored) : api.account_refresh_token();
  if (to_revoke) {
    if (auto revoked = api.logout(*to_revoke, stop); !revoked) {
      log::warn(kTarget, "remote session revoke failed; clearing the local session",
                {{"error", revoked.error().display()}});
    } else {
      api.clear_session();
    }
  }

  api.set_token_hook(std::nullopt);
  api.clear_session();
  Result<void> refresh_removed = delete_refresh_token(*secret_store_);
  Result<void> scoped_removed = secret_store_->remove(kScopedSessionKey);

  if (!stored) return fail(stored.error());
  if (!refresh_removed) return refresh_removed;
  return scoped_removed;
}

Result<api::RoomListResponse> AuthService::list_rooms(std::stop_token stop) const {
  (void)ensure_session(std::nullopt, std::nullopt, stop);
  return api_.list_rooms(std::move(stop));
}

Result<api::FileListResponse> AuthService::list_files(std::string_view room_id,
                                                      const api::FileListQuery& query,
                                                      std::stop_token stop) const {
  (void)ensure_session(std::nullopt, std::nullopt, stop);
  return api_.list_files(room_id, query, std::move(stop));
}

Result<api::RoomManifestResponse> AuthService::list_manifest(
    std::string_view room_id, const std::optional<std::string>& folder,
    std::stop_token stop) const {
  (void)ensure_session(std::nullopt, std::nullopt, stop);
  return api_.list_manifest(room_id, folder, std::move(stop));
}

}  // namespace lanternwick::auth

// The scoped flows of AuthService: share-link sign-in, room sessions, launch claims, the restore
// of a launch claim's session, and the sign-out that a change of server origin makes.

#include <string>
#include <utility>

#include "core/api/records/launch.h"
#include "core/auth/auth_service.h"
#include "core/log/log.h"
#include "core/text/rfc3339.h"

namespace lanternwick::auth {
namespace {

constexpr std::string_view kTarget = "zididedira_zeri_dedi::auth";

// The date reader gives no detail of its own; the text it refused is not secret, but the stored
// record around it is, so only this is logged.
constexpr std::string_view kInvalidExpiry = "not an RFC 3339 date-time with offset";

// Step 10 of a claim: keeps the scoped session for the next start; never fails the claim.
void persist_claimed_session(const SecretStore& store, const api::ApiClient& api,
                             const api::LanternwickClaimResponse& reply) {
  if (!reply.access_expires_at) {
    log::warn(kTarget,
              "Lanternwick claim omitted access expiry; scoped session remains memory-only");
    return;
  }
  const api::PersistedLanternwickSession session{
      .server_origin = api.server_url(),
      .access_token = reply.access_token,
      .access_expires_at = *reply.access_expires_at,
      .room_id = reply.room_id,
      .label = reply.label,
  };
  // The writer cannot fail for any content, so there is no serialisation error to report.
  const std::string text = api::serialize_persisted_lanternwick_session(session);
  if (auto stored = store.set(kScopedSessionKey, text); !stored) {
    log::warn(kTarget,
              "Lanternwick scoped session could not be persisted; downloads continue in memory",
              {{"error", stored.error().display()}});
    return;
  }
  log::info(kTarget, "Lanternwick scoped session persisted to secure storage");
}

}  // namespace

Result<api::ZeziResolveResponse> AuthService::resolve_zezi(std::string_view link,
                                                           std::stop_token stop) const {
  return api_.resolve_zezi(link, std::move(stop));
}

Result<api::ZeziLoginResponse> AuthService::login_zezi(std::string_view link,
                                                       std::optional<std::string> password,
                                                       std::stop_token stop) const {
  auto transition = transition_lock_->lock(stop);
  if (!transition) return fail(CoreError::network("link sign-in was cancelled"));
  api::ApiClient api = api_;

  // Every attempt ends a launch claim's stored session, whatever it answers.
  remove_scoped_session(*secret_store_);
  const std::string origin = api.server_url();
  auto reply = api.login_zezi(link, std::move(password), std::move(stop));
  if (!reply) return reply;
  if (auto same = api::ensure_same_server(api, origin); !same) return fail(same.error());
  api.set_scoped_session(reply->access_token);
  return reply;
}

Result<api::RoomSessionResponse> AuthService::create_room_session(std::string_view room_id,
                                                                  std::stop_token stop) const {
  // A missing session surfaces as the request's own "authentication required".
  (void)ensure_session(std::nullopt, std::nullopt, stop);

  auto transition = transition_lock_->lock(stop);
  if (!transition) return fail(CoreError::network("room session was cancelled"));
  api::ApiClient api = api_;
  const bool account_held = api.session().account() != nullptr;
  auto reply = api.create_room_session(room_id, std::move(stop));
  if (!reply) return reply;
  // An account reaches every room of its own; only a scoped session is narrowed to this room.
  if (!account_held) api.set_scoped_session(reply->access_token);
  return reply;
}

Result<api::LanternwickClaimResponse> AuthService::claim_lanternwick_launch(
    std::string_view server, std::string_view launch_token, std::stop_token stop) const {
  auto transition = transition_lock_->lock(stop);
  if (!transition) return fail(CoreError::network("launch claim was cancelled"));
  api::ApiClient api = api_;

  // A claim that fails from here on leaves no stored session of an earlier claim behind.
  remove_scoped_session(*secret_store_);
  auto reply = api.claim_lanternwick_launch(server, launch_token, std::move(stop));
  if (!reply) return reply;
  api.set_scoped_session(reply->access_token);
  persist_claimed_session(*secret_store_, api, *reply);
  return reply;
}

Result<std::optional<AuthService::RestoredScopedSession>> AuthService::restore_scoped_session(
    const Clock& clock, std::stop_token stop) const {
  using Restored = std::optional<RestoredScopedSession>;
  auto transition = transition_lock_->lock(stop);
  if (!transition) return fail(CoreError::network("session restore was cancelled"));
  api::ApiClient api = api_;

  if (!api.session().signed_out()) return Restored();
  auto stored = secret_store_->get(kScopedSessionKey);
  if (!stored) return fail(stored.error());
  if (!*stored) return Restored();

  auto session = api::read_persisted_lanternwick_session(**stored);
  if (!session) {
    remove_scoped_session(*secret_store_);
    log::warn(kTarget, "discarded invalid persisted Lanternwick session",
              {{"error", session.error().text()}});
    return Restored();
  }
  const auto expires = text::parse_rfc3339(session->access_expires_at);
  if (!expires) {
    remove_scoped_session(*secret_store_);
    log::warn(kTarget, "discarded Lanternwick session with invalid expiry",
              {{"error", std::string(kInvalidExpiry)}});
    return Restored();
  }
  // Another server, or the same written differently, never receives this token.
  if (session->server_origin != api.server_url() ||
      *expires <= text::utc_instant(clock.wall_now())) {
    remove_scoped_session(*secret_store_);
    return Restored();
  }

  api.set_scoped_session(std::move(session->access_token));
  log::info(kTarget, "restored Lanternwick scoped session from secure storage",
            {{"room_id", session->room_id}, {"expires_at", session->access_expires_at}});
  return Restored(RestoredScopedSession{std::move(session->room_id), std::move(session->label)});
}

Result<void> AuthService::end_session_for_origin_change(const std::function<Result<void>()>& apply,
                                                        std::stop_token stop) const {
  auto transition = transition_lock_->lock(stop);
  if (!transition) return fail(CoreError::network("sign-out was cancelled"));
  api::ApiClient api = api_;
  api.set_token_hook(std::nullopt);
  api.clear_session();
  Result<void> refresh_removed = delete_refresh_token(*secret_store_);
  Result<void> scoped_removed = secret_store_->remove(kScopedSessionKey);
  if (!refresh_removed) return refresh_removed;
  if (!scoped_removed) return scoped_removed;
  return apply();
}

}  // namespace lanternwick::auth

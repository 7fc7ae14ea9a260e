// The account session: token freshness, the single-flight refresh and the writes of the session.

#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "core/api/client.h"
#include "core/api/client_shared.h"
#include "core/api/records/request_body.h"
#include "core/http/http_error.h"
#include "core/log/log.h"

namespace lanternwick::api {
namespace {

constexpr std::string_view kRefreshPath = "/api/desktop-transfer/v1/auth/refresh";

// Copies the session under a shared lock, so that callers can decide and go on to network I/O
// without holding session_lock.
auth::AuthSession copy_session(const detail::ClientShared& shared) {
  std::shared_lock lock(shared.session_lock);
  return shared.session;
}

// What a copy of the session gives at `now`: the token, unauthorized, or (nullopt) an account
// session that needs a refresh first.
std::optional<Result<std::string>> decide(const auth::AuthSession& session, Clock::WallTime now,
                                          std::chrono::nanoseconds margin) {
  // The margin makes a token count as stale before it expires. With a margin of 60 s at second
  // 1000, a token expiring at 1061 is returned, while one expiring at 1060 gives nullopt and so a
  // refresh. A scoped token has no expiry here and is returned as it stands.
  if (session.signed_out()) return Result<std::string>(fail(CoreError::unauthorized()));
  if (const auto* scoped = session.scoped()) return Result<std::string>(scoped->access_token);
  const auto* account = session.account();
  if (account->expires_at > now + margin) return Result<std::string>(account->access_token);
  return std::nullopt;
}

// What a caller that stopped waiting gets; it discards it.
CoreError abandoned() { return HttpError(HttpErrorKind::kCancelled, false).to_core_error(); }

// Waits for the refresh lock without giving up: the writes of the session cannot fail, and a
// refresh holds the lock for at most its request's limit plus the hook.
CancellableMutex::Guard lock_for_write(CancellableMutex& mutex) {
  // A default stop token can never be stopped, so the wait cannot be abandoned and the guard is
  // dereferenced without a test.
  return std::move(*mutex.lock(std::stop_token{}));
}

}  // namespace

// The first check takes no refresh_lock, so callers with a fresh token are not held up by a
// refresh in progress. Callers that need a refresh queue on the lock, and all but the first
// normally find the new token at the second check instead of sending their own request.
Result<std::string> ApiClient::access_token(std::stop_token stop) const {
  detail::ClientShared& shared = *shared_;
  const auto margin = shared.timings.refresh_margin;
  if (auto answer = decide(copy_session(shared), shared.clock->wall_now(), margin)) {
    return std::move(*answer);
  }

  auto guard = shared.refresh_lock.lock(stop);
  if (!guard) return fail(abandoned());

  // Decide again: the caller that held the lock before may have refreshed, or a new session may
  // have been written meanwhile.
  const auth::AuthSession current = copy_session(shared);
  if (auto answer = decide(current, shared.clock->wall_now(), margin)) return std::move(*answer);
  // decide gives nullopt only for an account session, so the pointer is not null here. The copy
  // keeps the old token and expiry at hand in case the refresh fails.
  const auth::AuthSession::Account stale = *current.account();

  // The guard taken above is still held, so this must be the `_locked` form; refresh_session would
  // try to take the same lock again.
  auto refreshed = refresh_session_locked(stale.refresh_token, std::nullopt, std::nullopt, stop);
  if (!refreshed) {
    // Tested before the fallback, so a caller that gave up gets the cancelled error and no warning
    // is logged for it.
    if (stop.stop_requested()) return fail(abandoned());
    // The clock is read again because the refresh took time. A token that expires at 1060 and
    // entered the margin at 1000 still serves if the refresh fails at 1030; from 1060 on, the
    // refresh error is returned instead.
    if (shared.clock->wall_now() < stale.expires_at) {
      log::warn(kApiClientLogTarget, "account token refresh deferred until the next request",
                {{"error", refreshed.error().display()}});
      return stale.access_token;
    }
    return fail(std::move(refreshed.error()));
  }

  // Takes the token from the stored session, not from the reply. refresh_lock is still held, so no
  // other write can have come in between.
  const auth::AuthSession after = copy_session(shared);
  if (const auto* account = after.account()) return account->access_token;
  return fail(CoreError::unauthorized());
}

Result<std::string> ApiClient::access_token_for(const url::Url& target,
                                                std::stop_token stop) const {
  // The token comes first and the origin check second, because a refresh can take long enough for
  // the settings to change. The token is handed out only if the target's origin is still the
  // configured one.
  auto token = access_token(std::move(stop));
  if (!token) return token;
  if (auto same = ensure_same_server(target.origin()); !same) return fail(std::move(same.error()));
  return token;
}

Result<AccountSessionResponse> ApiClient::refresh_session(std::string refresh_token,
                                                          std::optional<std::string> device_name,
                                                          std::optional<std::string> device_id,
                                                          std::stop_token stop) const {
  // Joins the same queue as access_token, so that two refreshes never run at once. A reply with
  // both tokens replaces the stored session, whatever kind it was.
  auto guard = shared_->refresh_lock.lock(stop);
  if (!guard) return fail(abandoned());
  return refresh_session_locked(std::move(refresh_token), std::move(device_name),
                                std::move(device_id), std::move(stop));
}

// The caller must hold refresh_lock. The request carries no Authorization header: asking
// access_token for one would lead back to the lock already held.
Result<AccountSessionResponse> ApiClient::refresh_session_locked(
    std::string refresh_token, std::optional<std::string> device_name,
    std::optional<std::string> device_id, std::stop_token stop) const {
  // Origin and address come from one copy of the settings, so they describe the same server even
  // if the settings change meanwhile. The origin is compared with the live settings once the reply
  // is in.
  const url::BackendSettings current = settings();
  const std::string origin = current.server_origin();
  auto address = current.server_url().join(kRefreshPath);
  if (!address) return fail(std::move(address.error()));

  nlohmann::json body = nlohmann::json::object();
  body["refreshToken"] = std::move(refresh_token);
  // An absent name or id is sent as an explicit null, so the body has the same three keys in every
  // case.
  body["deviceName"] = device_name ? nlohmann::json(std::move(*device_name)) : nullptr;
  body["deviceId"] = device_id ? nlohmann::json(std::move(*device_id)) : nullptr;

  Request request;
  request.method = Method::kPost;
  request.url = address->href();
  request.body = request_body(body);
  request.header("Content-Type", "application/json");

  auto reply = control_plane_request<AccountSessionResponse>(std::move(request), std::move(stop));
  if (!reply) return reply;
  // Must stay ahead of the store: tokens issued by the earlier server would otherwise become the
  // session used with the new one.
  if (auto same = ensure_same_server(origin); !same) return fail(std::move(same.error()));
  // The tokens are stored only as a pair. If either is missing, the session stays as it was and
  // the reply is still returned.
  if (reply->access_token && reply->refresh_token) {
    store_account_session_locked(*reply->access_token, *reply->refresh_token);
  }
  return reply;
}

void ApiClient::store_account_session(std::string access_token, std::string refresh_token) {
  auto guard = lock_for_write(shared_->refresh_lock);
  store_account_session_locked(std::move(access_token), std::move(refresh_token));
}

// Requires refresh_lock. The hook runs with that lock still held, so it must not call
// store_account_session, set_scoped_session or clear_session, which wait for the same lock without
// giving up.
void ApiClient::store_account_session_locked(std::string access_token,
                                             std::string refresh_token) const {
  detail::ClientShared& shared = *shared_;
  // Copied before the original is moved into the session below.
  std::string for_hook = refresh_token;
  {
    std::unique_lock lock(shared.session_lock);
    // The expiry is reckoned from the local clock and the configured lifetime, not read from the
    // reply: stored at second 1000 with a lifetime of 900 s, the token expires at 1900.
    const Clock::WallTime expires_at =
        shared.clock->wall_now() + shared.timings.account_session_lifetime;
    shared.session.value =
        auth::AuthSession::Account{std::move(access_token), std::move(refresh_token), expires_at};
  }
  // The handle keeps the hook alive during the call even if set_token_hook replaces it, and lets
  // the call run without token_hook_lock.
  std::shared_ptr<const TokenHook> hook;
  {
    std::shared_lock lock(shared.token_hook_lock);
    hook = shared.token_hook;
  }
  if (!hook) return;
  try {
    (*hook)(for_hook, server_url());
  } catch (...) {
    // The hook cannot fail the store: the session is in place already.
  }
}

void ApiClient::set_scoped_session(std::string access_token) {
  // Waits out a running refresh, whose store would otherwise overwrite the scoped session.
  // refresh_lock is taken before session_lock, as the lock order demands.
  auto guard = lock_for_write(shared_->refresh_lock);
  std::unique_lock lock(shared_->session_lock);
  shared_->session.value = auth::AuthSession::Scoped{std::move(access_token)};
}

void ApiClient::clear_session() {
  // Once the lock is free, callers queued in access_token decide again, find the session signed
  // out and get unauthorized without sending a refresh.
  auto guard = lock_for_write(shared_->refresh_lock);
  std::unique_lock lock(shared_->session_lock);
  shared_->session.value = auth::AuthSession::SignedOut{};
}

void ApiClient::set_token_hook(std::optional<TokenHook> hook) {
  std::shared_ptr<const TokenHook> next;
  // A hook that holds no callable is stored as null, so a non-null token_hook can be called
  // without a further test.
  if (hook && *hook) next = std::make_shared<const TokenHook>(std::move(*hook));
  std::shared_ptr<const TokenHook> previous;
  {
    std::unique_lock lock(shared_->token_hook_lock);
    previous = std::exchange(shared_->token_hook, std::move(next));
  }
  // `previous` is released here, outside the lock: a store still calling it keeps its own handle.
}

Result<void> ApiClient::ensure_same_server(std::string_view origin) const {
  if (server_url() == origin) return {};
  return fail(CoreError::state(std::string(kServerChangedDuringAuth)));
}

// Takes only session_lock, so it does not wait for a refresh; while one is under way it gives the
// token from before. Scoped and signed-out sessions give nullopt.
std::optional<std::string> ApiClient::account_refresh_token() const {
  std::shared_lock lock(shared_->session_lock);
  if (const auto* account = shared_->session.account()) return account->refresh_token;
  return std::nullopt;
}

auth::AuthSession ApiClient::session() const { return copy_session(*shared_); }

std::size_t ApiClient::refresh_lock_waiters() const { return shared_->refresh_lock.waiters(); }

}  // namespace lanternwick::api

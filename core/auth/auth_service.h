#pragma once
// AuthService: the credentials that outlive one run of the application.
//
// It keeps the account refresh token and the scoped launch session in the SecretStore, restores an
// account session from the stored refresh token, tries such a restore before a command talks to
// the service while no session is held (ensure_session), and installs the client's token hook so
// that every refresh token the client stores is also written to the store.
//
// Persisting and removing never fail towards the caller: a failing store is logged and the session
// simply lives in memory for this run. Reading is different: a restore whose store read fails
// answers that state error (not "authentication required"), so a missing store tool is visible.
//
// transition_lock serialises session transitions: restore_account_session holds it for its whole
// run, and the command layer's sign-in, sign-out, room-session, session-restore and server-change
// flows hold it while they change the session. It guards no data, admits one holder and is not
// re-entrant: never call restore_account_session or ensure_session while holding it.
//
// One per process (the shell builds it over a copy of the one ApiClient); copies share everything.
// Every member may be called from any thread; store calls block the calling thread until the
// platform's tool exits.

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/api/client.h"
#include "core/api/records/account.h"
#include "core/auth/secret_store.h"
#include "core/error/error.h"
#include "core/runtime/cancellable_mutex.h"
#include "core/runtime/clock.h"

namespace lanternwick::auth {

// Writes the refresh token under kRefreshTokenKey and `origin`, the server that issued it, under
// kRefreshTokenOriginKey (the old token is deleted first, so a partial failure leaves no token
// labelled with another server); logs the outcome, never fails. True when the token was kept.
bool persist_refresh_token(const SecretStore& store, const std::string& refresh_token,
                           std::string_view origin);
// The warning of a refresh token that stays in memory only: "refresh token could not be persisted
// to secure storage; session continues in memory" with `error`.
void warn_not_persisted(const CoreError& error);
// Deletes kRefreshTokenKey and kRefreshTokenOriginKey (the second also when the first fails);
// answers the first failure.
Result<void> delete_refresh_token(const SecretStore& store);
// delete_refresh_token, logging the outcome; never fails.
void remove_refresh_token(const SecretStore& store);
// Deletes kScopedSessionKey; logs the outcome, never fails.
void remove_scoped_session(const SecretStore& store);

// What an account sign-in or its two-factor step sends, and whether its refresh token outlives
// the run. Holds the password or the one-time code: never logged, never written out.
struct SignInRequest {
  std::optional<std::string> device_name;
  std::optional<std::string> device_id;
  bool remember = true;
};

// An account sign-in's reply, and whether a session asked to be remembered was written to the
// store (false: it lives in memory for this run only; true whenever nothing was asked).
struct SignedIn {
  api::AccountSessionResponse reply;
  bool kept = true;
};

class AuthService {
 public:
  AuthService(api::ApiClient api, std::shared_ptr<SecretStore> secret_store);

  // Installs the hook that persists every refresh token the client stores (replacing any earlier
  // hook). Logs nothing.
  void install_token_persistence() const;

  // Under transition_lock: reads the stored refresh token (a store error is returned unchanged;
  // none stored: unauthorized), then its origin entry (a store error is returned unchanged; none,
  // or another origin than server_url(): unauthorized, nothing sent, both entries kept), installs
  // token persistence, refreshes the session with it and
  // persists a rotated refresh token from the reply. Refresh errors pass unchanged; the stored
  // token and the hook stay. Requesting `stop` abandons the wait for the lock or the refresh.
  Result<api::AccountSessionResponse> restore_account_session(
      std::optional<std::string> device_name, std::optional<std::string> device_id,
      std::stop_token stop = {}) const;

  // None when the client holds an account or scoped session (no store access, no request);
  // otherwise the outcome of restore_account_session.
  Result<std::optional<api::AccountSessionResponse>> ensure_session(
      std::optional<std::string> device_name, std::optional<std::string> device_id,
      std::stop_token stop = {}) const;

  // ---- Account sign-in and sign-out (auth_account_flows.cpp) ----------------------------------
  //
  // Each holds transition_lock for its whole run, request included; `stop` abandons the wait for
  // the lock (a network error) or the request.

  // Password sign-in: removes the scoped session entry; without `remember` removes the token hook
  // before the request; sends; drops the reply with ensure_same_server's error when the origin
  // changed meanwhile. A reply with `requires2FA` true stores nothing and leaves the store alone.
  // Otherwise a reply with both tokens becomes the account session, and then `remember` false
  // deletes the stored refresh token, `remember` true persists the reply's refresh token and
  // installs token persistence (a reply without one: the warning "login response did not include
  // a refresh token to remember"). Store failures are logged, never the result: the sign-in logs
  // one warning and answers `kept` false. When the removal of the scoped session entry fails, a
  // remembering sign-in does not ask the store to keep the session (a hung store is waited for
  // once) and logs only the persisting warning with that failure; a forgetful one still deletes. A failure leaves
  // the session in memory and the stored refresh token as they were.
  Result<SignedIn> login(std::string_view email, std::string_view password,
                                            SignInRequest request, std::stop_token stop = {}) const;
  // The two-factor step, as login but never skipping the store for `requires2FA`; its warning
  // reads "2fa response did not include a refresh token to remember".
  Result<SignedIn> verify_2fa(std::string_view pending_token, std::string_view code,
                              SignInRequest request, std::stop_token stop = {}) const;

  // Sign-out. Revokes the stored refresh token when this server issued it, else the account
  // session's, else sends nothing
  // (no bearer); a failed revoke (any error, a 2xx that is no JSON included) only warns "remote
  // session revoke failed; clearing the local session". Then, always: the token hook removed, the
  // session signed out, both entries deleted (the second also when the first fails). The result
  // is the first failure of: the read of the stored token, the first delete, the second.
  Result<void> logout(std::stop_token stop = {}) const;

  // ---- Listings: ensure_session first (its outcome dropped: a missing session surfaces as the
  // request's "authentication required"), then the client's call. No lock is held.
  Result<api::RoomListResponse> list_rooms(std::stop_token stop = {}) const;
  Result<api::FileListResponse> list_files(std::string_view room_id,
                                           const api::FileListQuery& query,
                                           std::stop_token stop = {}) const;
  Result<api::RoomManifestResponse> list_manifest(std::string_view room_id,
                                                  const std::optional<std::string>& folder,
                                                  std::stop_token stop = {}) const;

  // ---- Links, room sessions, launch claims, the scoped restore and the origin change ---------
  // (auth_scoped_flows.cpp). Scoped sessions live in memory; only a launch claim with an expiry
  // is kept in the store (kScopedSessionKey). Every flow but resolve_zezi holds transition_lock
  // for its whole run, request included; `stop` abandons the wait for the lock (a network error)
  // or the request.

  // The link's target, sent as given; no lock, no session read, nothing stored.
  Result<api::ZeziResolveResponse> resolve_zezi(std::string_view link,
                                                std::stop_token stop = {}) const;
  // Link sign-in: removes the scoped session entry (whatever follows), sends the link and the
  // password (null when none), drops the reply with ensure_same_server's error when the origin
  // changed meanwhile, else makes its token the scoped session. A failure leaves the session as
  // it was.
  Result<api::ZeziLoginResponse> login_zezi(std::string_view link,
                                            std::optional<std::string> password,
                                            std::stop_token stop = {}) const;
  // ensure_session first (its outcome dropped), then under the lock: an account session held now
  // stays and the room's token is dropped; any other session is replaced by the room's token. A
  // failure leaves the session as it was.
  Result<api::RoomSessionResponse> create_room_session(std::string_view room_id,
                                                       std::stop_token stop = {}) const;
  // Launch claim of trimmed, non-empty texts: removes the scoped session entry, claims through
  // ApiClient::claim_lanternwick_launch (origin rules and check), makes the reply's token the
  // scoped session, and keeps it in the store as a PersistedLanternwickSession of server_url()
  // when the reply names an expiry (else the warning "Lanternwick claim omitted access expiry;
  // scoped session remains memory-only"). Storing never fails the claim: "Lanternwick scoped
  // session persisted to secure storage", or the warning "Lanternwick scoped session could not be
  // persisted; downloads continue in memory" with `error`.
  Result<api::LanternwickClaimResponse> claim_lanternwick_launch(std::string_view server,
                                                                 std::string_view launch_token,
                                                                 std::stop_token stop = {}) const;

  // What a scoped restore brought back (the token stays in the client, never here).
  struct RestoredScopedSession {
    std::string room_id;
    std::string label;
  };
  // The scoped restore of a launch claim's session, under the lock. None when any session is
  // held (the entry untouched) or nothing is stored; a store read failure is returned. An entry
  // that does not read ("discarded invalid persisted Lanternwick session"), whose expiry does not
  // read ("discarded Lanternwick session with invalid expiry"), whose serverOrigin is not
  // server_url() exactly, or whose expiry is not later than `clock`'s wall time is removed and
  // gives none. Otherwise its token becomes the scoped session ("restored Lanternwick scoped
  // session from secure storage" with `room_id`, `expires_at`) and the entry stays.
  Result<std::optional<RestoredScopedSession>> restore_scoped_session(
      const Clock& clock, std::stop_token stop = {}) const;

  // The sign-out of a change of origin and the change itself, under the lock for the whole run,
  // so that no sign-in can land between them and keep the old server's tokens for the new one:
  // the token hook removed, the session signed out, then both refresh-token entries and the
  // scoped session entry deleted (each also when an earlier one failed); then, when every
  // deletion succeeded, `apply` (the caller saves and applies the new origin there; it must not
  // take transition_lock). Answers the first failure: the refresh token's, else the scoped
  // session's, else apply's.
  Result<void> end_session_for_origin_change(const std::function<Result<void>()>& apply,
                                             std::stop_token stop = {}) const;

  const api::ApiClient& api() const { return api_; }
  const std::shared_ptr<SecretStore>& secret_store() const { return secret_store_; }
  // The session-transition lock (see the header comment).
  CancellableMutex& transition_lock() const { return *transition_lock_; }

 private:
  api::ApiClient api_;
  std::shared_ptr<SecretStore> secret_store_;
  std::shared_ptr<CancellableMutex> transition_lock_;
};

}  // namespace lanternwick::auth

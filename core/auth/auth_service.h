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

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/api/client.h"
#include "core/api/records/account.h"
#include "core/auth/secret_store.h"
#include "core/error/error.h"
#include "core/runtime/cancellable_mutex.h"

namespace lanternwick::auth {

// Writes the refresh token under kRefreshTokenKey; logs the outcome, never fails.
void persist_refresh_token(const SecretStore& store, const std::string& refresh_token);
// Deletes kRefreshTokenKey; logs the outcome, never fails.
void remove_refresh_token(const SecretStore& store);
// Deletes kScopedSessionKey; logs the outcome, never fails.
void remove_scoped_session(const SecretStore& store);

class AuthService {
 public:
  AuthService(api::ApiClient api, std::shared_ptr<SecretStore> secret_store);

  // Installs the hook that persists every refresh token the client stores (replacing any earlier
  // hook). Logs nothing.
  void install_token_persistence() const;

  // Under transition_lock: reads the stored refresh token (a store error is returned unchanged;
  // none stored: unauthorized), installs token persistence, refreshes the session with it and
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

#pragma once
// SecretStore: where the credentials that outlive one run are kept (the account refresh token
// and the scoped launch session), as text values under text keys.
//
// Every failure is a CoreError of kind state. A read that finds nothing answers none; removing a
// key that holds nothing succeeds. Calls are synchronous and may block for as long as the
// platform's store takes (it may be asking the user to unlock it): call them from a thread that
// may wait. Implementations are shared between threads through a std::shared_ptr and need no
// lock of the caller.

#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.h"

namespace lanternwick::auth {

// The service name the application's store is built with.
inline constexpr std::string_view kSecretStoreService = "da.vaviziduzi.duze";

// The entries the application keeps.
inline constexpr std::string_view kRefreshTokenKey = "desktop_transfer_refresh_token";
// The origin of the server that issued the stored refresh token, written and deleted with it: a
// token is only ever sent back to the server it came from.
inline constexpr std::string_view kRefreshTokenOriginKey = "desktop_transfer_refresh_token_origin";
inline constexpr std::string_view kScopedSessionKey = "desktop_transfer_lanternwick_session";

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The value stored under `key`, or none when there is none.
  virtual Result<std::optional<std::string>> get(std::string_view key) const = 0;
  // Stores `value` under `key`, replacing what was there.
  virtual Result<void> set(std::string_view key, std::string_view value) const = 0;
  // Deletes the value under `key`; a key that holds nothing is not an error.
  virtual Result<void> remove(std::string_view key) const = 0;
};

}  // namespace lanternwick::auth

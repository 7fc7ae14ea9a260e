#pragma once
// AuthSession: the one credential the service client holds for the service.
//
//   SignedOut  no credential;
//   Account    a password or two-factor sign-in, or a restored account session: its access token
//              is refreshed with the refresh token before `expires_at`, which the client sets to
//              the time of writing plus the session lifetime (the service's own expiry is not
//              used);
//   Scoped     a link sign-in, room session, launch claim or restored launch session: no expiry,
//              never refreshed.
//
// Both tokens are secrets: never log, show or write a session value. Plain value; the ApiClient
// keeps the process's one session behind its session lock (see core/api/client.h).

#include <string>
#include <utility>
#include <variant>

#include "core/runtime/clock.h"

namespace lanternwick::auth {

struct AuthSession {
  struct SignedOut {
    friend bool operator==(const SignedOut&, const SignedOut&) = default;
  };
  struct Account {
    std::string access_token;   // secret
    std::string refresh_token;  // secret
    Clock::WallTime expires_at;

    friend bool operator==(const Account&, const Account&) = default;
  };
  struct Scoped {
    std::string access_token;  // secret

    friend bool operator==(const Scoped&, const Scoped&) = default;
  };

  std::variant<SignedOut, Account, Scoped> value;

  bool signed_out() const noexcept { return std::holds_alternative<SignedOut>(value); }
  const Account* account() const noexcept { return std::get_if<Account>(&value); }
  const Scoped* scoped() const noexcept { return std::get_if<Scoped>(&value); }

  friend bool operator==(const AuthSession&, const AuthSession&) = default;
};

}  // namespace lanternwick::auth

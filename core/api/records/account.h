#pragma once
// Replies of the three ways of signing in: account sign-in, its two-factor step and token refresh
// (AccountSessionResponse), and link ("zezi") resolution and sign-in (ZeziResolveResponse,
// ZeziLoginResponse).
//
// Reading: json::read_record<T>(body) for AccountSessionResponse, ZeziResolveResponse and
// ZeziLoginResponse (object or array form, core/json/record.h). UserInfo is read as `user`,
// ZeziLoginActor as `actor`. Every id and token is a JSON string; a number in its place is refused.
//
// Writing back to the front end (keys in ascending byte order, a field without a value as null):
//   - UserInfo, ZeziLoginActor and ZeziResolveResponse whole, with json::record_to_json;
//   - AccountSessionResponse and ZeziLoginResponse never whole (they carry the session tokens, and
//     the generic writers refuse them at compile time); their commands answer with
//     account_sign_in_answer() and zezi_login_answer(), which leave the tokens out.
//
// A reply that reads but lacks a token is no error: the caller simply opens no session from it.
// Plain values; the readers and writers keep no state and may run on any thread.

#include <optional>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "core/json/record.h"

namespace lanternwick::api {

// The signed-in user.
struct UserInfo {
  std::string id;
  std::string email;
  std::string role;  // free text

  friend bool operator==(const UserInfo&, const UserInfo&) = default;
};

// Reply of auth/login, auth/verify-2fa and auth/refresh. Every field is optional: an empty object
// is a valid reply. Only a reply holding both access_token and refresh_token opens a session.
struct AccountSessionResponse {
  std::optional<bool> requires_2fa;
  // Ticket of the pending two-factor step; the front end hands it back to the two-factor command.
  std::optional<std::string> pending_token;
  std::optional<std::string> access_token;   // secret
  std::optional<std::string> refresh_token;  // secret
  // The service's expiry of the access token, as sent. Read but unused: a stored account session
  // gets its lifetime from the moment it is stored.
  std::optional<std::string> expires_at;
  std::optional<UserInfo> user;

  friend bool operator==(const AccountSessionResponse&, const AccountSessionResponse&) = default;
};

// Reply of auth/zezi/resolve: what a share link points to and the rights it grants. Handed to the
// front end whole.
struct ZeziResolveResponse {
  std::string kind;  // free text
  std::string slug;
  std::string label;
  bool requires_password = false;
  std::string room_id;
  std::optional<std::string> review_room_id;
  std::optional<std::string> storage_backend;
  bool can_download = false;
  bool can_upload = false;

  friend bool operator==(const ZeziResolveResponse&, const ZeziResolveResponse&) = default;
};

// Scope and rights of a link session. Note the order: can_upload before can_download.
struct ZeziLoginActor {
  std::string kind;        // free text
  std::string scope_type;  // free text
  std::optional<std::string> scope_key;
  std::string room_id;
  std::optional<std::string> review_room_id;
  std::optional<std::string> subroom_id;
  std::string role;  // free text
  bool can_upload = false;
  bool can_download = false;

  friend bool operator==(const ZeziLoginActor&, const ZeziLoginActor&) = default;
};

// Reply of auth/zezi/login. access_token becomes the scoped session and never reaches the front
// end.
struct ZeziLoginResponse {
  std::string access_token;  // secret
  ZeziLoginActor actor;
  std::string label;
  std::optional<std::string> storage_backend;

  friend bool operator==(const ZeziLoginResponse&, const ZeziLoginResponse&) = default;
};

// The answer of the sign-in and two-factor commands: {"pendingToken", "requires2FA", "user"}, each
// null without a value. The access and refresh tokens are left out.
nlohmann::json account_sign_in_answer(const AccountSessionResponse& reply);

// The answer of the link sign-in command: {"actor", "label", "storageBackend"}. The access token is
// left out.
nlohmann::json zezi_login_answer(const ZeziLoginResponse& reply);

}  // namespace lanternwick::api

namespace lanternwick::json {

template <>
struct RecordFields<api::UserInfo> {
  static constexpr std::string_view name = "UserInfo";
  static constexpr auto fields =
      std::make_tuple(field("id", &api::UserInfo::id), field("email", &api::UserInfo::email),
                      field("role", &api::UserInfo::role));
};

template <>
struct RecordFields<api::AccountSessionResponse> {
  using R = api::AccountSessionResponse;
  static constexpr std::string_view name = "AccountSessionResponse";
  static constexpr bool holds_secret = true;
  static constexpr auto fields =
      std::make_tuple(field("requires2FA", &R::requires_2fa, Presence::kOptional),
                      field("pendingToken", &R::pending_token, Presence::kOptional),
                      field("accessToken", &R::access_token, Presence::kOptional),
                      field("refreshToken", &R::refresh_token, Presence::kOptional),
                      field("expiresAt", &R::expires_at, Presence::kOptional),
                      field("user", &R::user, Presence::kOptional));
};

template <>
struct RecordFields<api::ZeziResolveResponse> {
  using R = api::ZeziResolveResponse;
  static constexpr std::string_view name = "ZeziResolveResponse";
  static constexpr auto fields = std::make_tuple(
      field("kind", &R::kind), field("slug", &R::slug), field("label", &R::label),
      field("requiresPassword", &R::requires_password), field("roomId", &R::room_id),
      field("reviewRoomId", &R::review_room_id, Presence::kOptional),
      field("storageBackend", &R::storage_backend, Presence::kOptionalTrailing),
      field("canDownload", &R::can_download), field("canUpload", &R::can_upload));
};

template <>
struct RecordFields<api::ZeziLoginActor> {
  using R = api::ZeziLoginActor;
  static constexpr std::string_view name = "ZeziLoginActor";
  static constexpr auto fields = std::make_tuple(
      field("kind", &R::kind), field("scopeType", &R::scope_type),
      field("scopeKey", &R::scope_key, Presence::kOptional), field("roomId", &R::room_id),
      field("reviewRoomId", &R::review_room_id, Presence::kOptional),
      field("subroomId", &R::subroom_id, Presence::kOptional), field("role", &R::role),
      field("canUpload", &R::can_upload), field("canDownload", &R::can_download));
};

template <>
struct RecordFields<api::ZeziLoginResponse> {
  using R = api::ZeziLoginResponse;
  static constexpr std::string_view name = "ZeziLoginResponse";
  static constexpr bool holds_secret = true;
  static constexpr auto fields = std::make_tuple(
      field("accessToken", &R::access_token), field("actor", &R::actor), field("label", &R::label),
      field("storageBackend", &R::storage_backend, Presence::kOptionalTrailing));
};

}  // namespace lanternwick::json

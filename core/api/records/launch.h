#pragma once
// Launch claims: a launch link names a server and a launch token; POST auth/lanternwick/claim
// trades the token for a scoped session of one room, answered as LanternwickClaimResponse. When the
// reply names an expiry, the claim keeps a PersistedLanternwickSession in the secret store under
// "desktop_transfer_lanternwick_session" so that a later start can restore the scoped session.
//
// Secrets: `access_token` of both records (and the launch token of the request body) must never
// reach a log line, an error text, the front end or a file in the clear. The persisted session is
// written only to the secret store. There is deliberately no printing helper for these records, and
// they must not be handed to json::record_to_json for display: the front end gets the claim's
// other fields only. The claim declares holds_secret, so the generic writers refuse it and its
// reading errors never quote a string; the persisted session, whose one writer is the secret
// store's, does not.
//
// Reading:
//   json::read_record<LanternwickClaimResponse>(body)        the reply (CoreError::network)
//   read_persisted_lanternwick_session(text)                 the stored text (the reader's error)
// The readers check forms only; the expiry and origin checks of a restore are the caller's.
//
// Plain values; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/read_error.h"
#include "core/json/record.h"

namespace lanternwick::api {

struct LanternwickClaimResponse {
  std::string access_token;                      // secret: the scoped bearer token
  std::optional<std::string> access_expires_at;  // RFC 3339 as sent; not checked here
  std::string room_id;
  std::string review_room_id;
  std::optional<std::string> storage_backend;
  std::vector<std::string> media_ids;  // order and repeats kept; absent gives the empty list
  std::string label;
  std::optional<std::string> folder_path;
  std::optional<std::string> display_folder_path;
};

struct PersistedLanternwickSession {
  std::string server_origin;  // serialised origin: no path, no trailing slash
  std::string access_token;   // secret
  std::string access_expires_at;
  std::string room_id;
  std::string label;
};

// The stored text: read with every field required; other keys are skipped so that a later writer
// may add some.
json::JsonResult<PersistedLanternwickSession> read_persisted_lanternwick_session(
    std::string_view text);

// The text to store: one compact object with the keys in the order serverOrigin, accessToken,
// accessExpiresAt, roomId, label, every value a string. Cannot fail. Holds the access token: hand
// it to the secret store only.
std::string serialize_persisted_lanternwick_session(const PersistedLanternwickSession& session);

// Request body (write it with request_body()): {"launchToken":"..."}. Secret.
nlohmann::json lanternwick_claim_body(std::string_view launch_token);

}  // namespace lanternwick::api

namespace lanternwick::json {

// The array form takes 7 to 9 elements: positions 1 and 4 are optional trailing and 5 default
// empty, but required positions follow them, so only 7 and 8 may really be left off.
template <>
struct RecordFields<api::LanternwickClaimResponse> {
  using R = api::LanternwickClaimResponse;
  static constexpr std::string_view name = "LanternwickClaimResponse";
  static constexpr bool holds_secret = true;
  static constexpr auto fields = std::make_tuple(
      field("accessToken", &R::access_token),
      field("accessExpiresAt", &R::access_expires_at, Presence::kOptionalTrailing),
      field("roomId", &R::room_id), field("reviewRoomId", &R::review_room_id),
      field("storageBackend", &R::storage_backend, Presence::kOptionalTrailing),
      field("mediaIds", &R::media_ids, Presence::kDefaultEmpty), field("label", &R::label),
      field("folderPath", &R::folder_path, Presence::kOptionalTrailing),
      field("displayFolderPath", &R::display_folder_path, Presence::kOptionalTrailing));
};

template <>
struct RecordFields<api::PersistedLanternwickSession> {
  using R = api::PersistedLanternwickSession;
  static constexpr std::string_view name = "PersistedLanternwickSession";
  static constexpr auto fields = std::make_tuple(
      field("serverOrigin", &R::server_origin), field("accessToken", &R::access_token),
      field("accessExpiresAt", &R::access_expires_at), field("roomId", &R::room_id),
      field("label", &R::label));
};

}  // namespace lanternwick::json

#pragma once
// Rooms: the room list (RoomListResponse of RoomSummary) and the reply to opening a session on one
// room (RoomSessionResponse with its RoomSessionRoom). RoomSessionRoom is also the `room` member of
// the file-list and room-manifest replies, read by the same routine.
//
// Reading: json::read_record<RoomListResponse>(body), json::read_record<RoomSessionResponse>(body)
// (object or array form, core/json/record.h). Every id is a JSON string; a number in its place is
// refused. One room that does not read fails the whole list; entries are kept in the order sent,
// repeats included.
//
// Writing back to the front end (keys in ascending byte order, a field without a value as null,
// counts as integers): RoomListResponse, RoomSummary and RoomSessionRoom whole, with
// json::record_to_json. RoomSessionResponse never whole (it carries the room token, and the generic
// writers refuse it); the session command answers with room_session_answer().
//
// Plain values; the readers and writers keep no state and may run on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/record.h"

namespace lanternwick::api {

// One room, or one subroom of a room, as listed for the signed-in user.
struct RoomSummary {
  std::string id;  // identity of the list entry
  std::string room_id;
  std::string name;
  std::string slug;
  std::string access_level;  // free text; "OWNER" is the value the front end tests
  std::string updated_at;    // as sent, never parsed
  std::optional<std::string> review_room_id;
  std::optional<std::string> storage_backend;  // "r2" for object storage
  bool viewer_can_upload = false;
  bool viewer_can_download = false;
  std::optional<std::string> subroom_id;
  std::optional<std::string> subroom_slug;
  std::optional<std::string> subroom_name;
  std::optional<std::string> thumbnail_url;
  std::optional<std::uint64_t> file_count;
  std::optional<std::uint64_t> storage_bytes;

  friend bool operator==(const RoomSummary&, const RoomSummary&) = default;
};

// Reply of the room list.
struct RoomListResponse {
  std::vector<RoomSummary> rooms;

  friend bool operator==(const RoomListResponse&, const RoomListResponse&) = default;
};

// A room as a room-scoped session sees it. Unlike RoomSummary, review_room_id is required, the name
// is `roomName` and the rights are `canUpload` / `canDownload`.
struct RoomSessionRoom {
  std::string room_id;
  std::string review_room_id;
  std::optional<std::string> storage_backend;
  std::string room_name;
  bool can_upload = false;
  bool can_download = false;
  std::optional<std::string> role;  // free text

  friend bool operator==(const RoomSessionRoom&, const RoomSessionRoom&) = default;
};

// Reply to opening a room session. access_token becomes the scoped session, installed only from a
// completely read reply, and never reaches the front end.
struct RoomSessionResponse {
  std::string access_token;  // secret
  RoomSessionRoom room;

  friend bool operator==(const RoomSessionResponse&, const RoomSessionResponse&) = default;
};

// The answer of the room-session command: {"room": the room written whole}. The token is left out.
nlohmann::json room_session_answer(const RoomSessionResponse& reply);

}  // namespace lanternwick::api

namespace lanternwick::json {

template <>
struct RecordFields<api::RoomSummary> {
  using R = api::RoomSummary;
  static constexpr std::string_view name = "RoomSummary";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("roomId", &R::room_id), field("name", &R::name),
                      field("slug", &R::slug), field("accessLevel", &R::access_level),
                      field("updatedAt", &R::updated_at),
                      field("reviewRoomId", &R::review_room_id, Presence::kOptional),
                      field("storageBackend", &R::storage_backend, Presence::kOptionalTrailing),
                      field("viewerCanUpload", &R::viewer_can_upload),
                      field("viewerCanDownload", &R::viewer_can_download),
                      field("subroomId", &R::subroom_id, Presence::kOptional),
                      field("subroomSlug", &R::subroom_slug, Presence::kOptional),
                      field("subroomName", &R::subroom_name, Presence::kOptional),
                      field("thumbnailUrl", &R::thumbnail_url, Presence::kOptionalTrailing),
                      field("fileCount", &R::file_count, Presence::kOptionalTrailing),
                      field("storageBytes", &R::storage_bytes, Presence::kOptionalTrailing));
};

template <>
struct RecordFields<api::RoomListResponse> {
  static constexpr std::string_view name = "RoomListResponse";
  static constexpr auto fields = std::make_tuple(field("rooms", &api::RoomListResponse::rooms));
};

template <>
struct RecordFields<api::RoomSessionRoom> {
  using R = api::RoomSessionRoom;
  static constexpr std::string_view name = "RoomSessionRoom";
  static constexpr auto fields = std::make_tuple(
      field("roomId", &R::room_id), field("reviewRoomId", &R::review_room_id),
      field("storageBackend", &R::storage_backend, Presence::kOptionalTrailing),
      field("roomName", &R::room_name), field("canUpload", &R::can_upload),
      field("canDownload", &R::can_download), field("role", &R::role, Presence::kOptionalTrailing));
};

template <>
struct RecordFields<api::RoomSessionResponse> {
  using R = api::RoomSessionResponse;
  static constexpr std::string_view name = "RoomSessionResponse";
  static constexpr bool holds_secret = true;
  static constexpr auto fields =
      std::make_tuple(field("accessToken", &R::access_token), field("room", &R::room));
};

}  // namespace lanternwick::json

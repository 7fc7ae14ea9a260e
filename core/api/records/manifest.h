#pragma once
// Room manifests: RoomManifestResponse (one page of the manifest of a room or of one of its
// folders) and RemoteFolder.
//
// Reading: json::read_record<RoomManifestResponse>(body) (object or array form,
// core/json/record.h). `folders` and `hasMore` may be left out (empty list, false); `null` is
// refused for both. No field here is number-or-text: ids, names, paths, times and the cursor are
// JSON strings. One unreadable folder, file or ancestor id fails the whole page; the reader never
// drops, merges or reorders elements (merging pages is the listing command's job).
//
// Writing back to the front end: json::record_to_json, keys in ascending byte order; nextCursor and
// a folder's optional fields as null without a value, hasMore as a flag, ancestorIds as an array.
//
// Paging: next_page_cursor() is the one rule that decides whether a listing goes on.
//
// Plain values; the readers, writers and next_page_cursor() keep no state; any thread.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/api/records/files.h"
#include "core/api/records/rooms.h"
#include "core/json/record.h"

namespace lanternwick::api {

// One folder of a room. Times and path are the service's texts, never parsed.
struct RemoteFolder {
  std::string id;
  std::string name;
  std::string path;                      // within the room, as the service writes it
  std::optional<std::string> parent_id;  // none for a folder at the top
  std::vector<std::string> ancestor_ids;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;

  friend bool operator==(const RemoteFolder&, const RemoteFolder&) = default;
};

struct RoomManifestResponse {
  RoomSessionRoom room;
  std::string generated_at;  // as sent, never parsed
  std::vector<RemoteFolder> folders;
  std::vector<RemoteFile> files;
  std::optional<std::string> next_cursor;  // opaque; handed back byte for byte
  bool has_more = false;

  friend bool operator==(const RoomManifestResponse&, const RoomManifestResponse&) = default;
};

// The cursor to send as `cursor` for the page after `page`, or nullopt when the listing ends with
// `page`: it goes on exactly when `hasMore` is true and `nextCursor` holds at least one character.
// A caller may still stop earlier at limits of its own.
std::optional<std::string> next_page_cursor(const RoomManifestResponse& page);

}  // namespace lanternwick::api

namespace lanternwick::json {

template <>
struct RecordFields<api::RemoteFolder> {
  using R = api::RemoteFolder;
  static constexpr std::string_view name = "RemoteFolder";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("name", &R::name), field("path", &R::path),
                      field("parentId", &R::parent_id, Presence::kOptionalTrailing),
                      field("ancestorIds", &R::ancestor_ids, Presence::kDefaultEmpty),
                      field("createdAt", &R::created_at, Presence::kOptionalTrailing),
                      field("updatedAt", &R::updated_at, Presence::kOptionalTrailing));
};

template <>
struct RecordFields<api::RoomManifestResponse> {
  using R = api::RoomManifestResponse;
  static constexpr std::string_view name = "RoomManifestResponse";
  static constexpr auto fields = std::make_tuple(
      field("room", &R::room), field("generatedAt", &R::generated_at),
      field("folders", &R::folders, Presence::kDefaultEmpty), field("files", &R::files),
      field("nextCursor", &R::next_cursor, Presence::kOptionalTrailing),
      field("hasMore", &R::has_more, Presence::kDefaultFalse));
};

}  // namespace lanternwick::json

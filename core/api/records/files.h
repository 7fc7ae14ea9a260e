#pragma once
// Room file lists: FileListResponse (the room, the page information and the files of one page),
// FileListPagination and RemoteFile. RemoteFile is also the element of `files` in the room
// manifest, read by the same routine.
//
// Reading: json::read_record<FileListResponse>(body) (object or array form, core/json/record.h).
// `fileSize` is the one number-or-text value: a JSON string is kept unchanged (digits are not
// required), a number becomes its decimal text, null gives "0". Page values are counts that take
// JSON integers only. One file that does not read fails the whole reply.
//
// Writing back to the front end: json::record_to_json, keys in ascending byte order. A file always
// carries all 13 keys (null without a value) and `fileSize` as a JSON string; keys the service sent
// beyond the 13 are not kept, so they are never written back.
//
// Plain values; the readers and writers keep no state and may run on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/api/records/rooms.h"
#include "core/json/record.h"

namespace lanternwick::api {

// One file of a room. Its times, paths and storage details are the service's texts, never parsed.
struct RemoteFile {
  std::string id;  // the media id downloads name the file by
  std::string original_name;
  std::optional<std::string> display_name;
  std::optional<std::string> folder_path;
  std::optional<std::string> display_folder_path;
  std::string file_size;  // bytes, as text; never turned into a number here
  std::optional<std::string> sha256;
  std::optional<std::string> storage_path;
  std::optional<std::string> original_bunny_status;
  std::optional<std::string> thumbnail_url;
  std::optional<std::string> media_kind;  // free text; "video", "image", "audio" are tested
  std::optional<std::string> created_at;
  std::string updated_at;

  friend bool operator==(const RemoteFile&, const RemoteFile&) = default;
};

// Page information of a file list, carried unchanged: the native side does not compute with it.
struct FileListPagination {
  std::uint32_t page = 0;
  std::uint32_t page_size = 0;
  std::uint64_t total = 0;

  friend bool operator==(const FileListPagination&, const FileListPagination&) = default;
};

struct FileListResponse {
  RoomSessionRoom room;
  FileListPagination pagination;
  std::vector<RemoteFile> files;  // in the order sent

  friend bool operator==(const FileListResponse&, const FileListResponse&) = default;
};

}  // namespace lanternwick::api

namespace lanternwick::json {

template <>
struct RecordFields<api::RemoteFile> {
  using R = api::RemoteFile;
  static constexpr std::string_view name = "RemoteFile";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("originalName", &R::original_name),
      field("displayName", &R::display_name, Presence::kOptional),
      field("folderPath", &R::folder_path, Presence::kOptional),
      field("displayFolderPath", &R::display_folder_path, Presence::kOptionalTrailing),
      number_or_text_field("fileSize", &R::file_size),
      field("sha256", &R::sha256, Presence::kOptional),
      field("storagePath", &R::storage_path, Presence::kOptional),
      field("originalBunnyStatus", &R::original_bunny_status, Presence::kOptional),
      field("thumbnailUrl", &R::thumbnail_url, Presence::kOptionalTrailing),
      field("mediaKind", &R::media_kind, Presence::kOptionalTrailing),
      field("createdAt", &R::created_at, Presence::kOptional), field("updatedAt", &R::updated_at));
};

template <>
struct RecordFields<api::FileListPagination> {
  using R = api::FileListPagination;
  static constexpr std::string_view name = "FileListPagination";
  static constexpr auto fields = std::make_tuple(
      field("page", &R::page), field("pageSize", &R::page_size), field("total", &R::total));
};

template <>
struct RecordFields<api::FileListResponse> {
  using R = api::FileListResponse;
  static constexpr std::string_view name = "FileListResponse";
  static constexpr auto fields = std::make_tuple(
      field("room", &R::room), field("pagination", &R::pagination), field("files", &R::files));
};

}  // namespace lanternwick::json

#pragma once
// Download plans: the service's answer to "download these media of a room". The service creates a
// download (an id) and returns its manifest: for every file where to fetch it (a signed URL), where
// to put it (name and relative path), its size, digest and whether the URL serves byte ranges.
//
// Replies and where they come from:
//   CreateDownloadResponse    POST downloads/create
//   DownloadManifestResponse  GET downloads/{download id}/manifest, and the `manifest` member of
//                             the other two replies
//   RenewDownloadResponse     POST downloads/{download id}/renew
// Read each with json::read_record<T>(body) (object or array form, strict kinds). The reader checks
// forms only: it does not compare `file_count` with `files`, parse `size_bytes`, or look at media
// ids, paths and URLs. Those checks belong to the planner and the download pipeline, which must
// make them before using a plan.
//
// `url` is a signed address and therefore a secret: never log it or put it in an error text.
//
// Plain values; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/record.h"

namespace lanternwick::api {

// One file of a plan.
struct DownloadManifestFile {
  std::string media_id;
  std::string file_name;  // the destination name when relative_path gives none
  std::optional<std::string> relative_path;
  std::string size_bytes;  // number-or-text: decimal digits when the service is well behaved
  std::optional<std::string> sha256;
  std::optional<std::string> bunny_status;
  bool range_supported = false;
  std::string url;  // signed: secret
  std::optional<std::string> source;
  std::optional<std::string> provider;
  std::uint64_t signed_for_seconds = 0;  // 0 takes no part in the renewal cache's lifetime
  std::optional<std::string> expires_at;

  friend bool operator==(const DownloadManifestFile&, const DownloadManifestFile&) = default;
};

struct DownloadManifestResponse {
  std::string download_id;
  std::string room_id;
  std::string review_room_id;
  std::uint64_t file_count = 0;  // as the service declares it; not checked against `files`
  std::optional<std::string> signed_at;
  std::optional<std::string> expires_at;
  std::vector<DownloadManifestFile> files;  // in the order sent

  friend bool operator==(const DownloadManifestResponse&,
                         const DownloadManifestResponse&) = default;
};

struct CreateDownloadResponse {
  std::string download_id;
  DownloadManifestResponse manifest;

  friend bool operator==(const CreateDownloadResponse&, const CreateDownloadResponse&) = default;
};

struct RenewDownloadResponse {
  bool renewed = false;
  DownloadManifestResponse manifest;

  friend bool operator==(const RenewDownloadResponse&, const RenewDownloadResponse&) = default;
};

// Request bodies (write them with request_body()):
// {"mediaIds":[...in the order given...],"roomId":"..."}
nlohmann::json create_download_body(std::string_view room_id,
                                    std::span<const std::string> media_ids);
// The renewal sends the empty object.
nlohmann::json renew_download_body();

}  // namespace lanternwick::api

namespace lanternwick::json {

template <>
struct RecordFields<api::DownloadManifestFile> {
  using R = api::DownloadManifestFile;
  static constexpr std::string_view name = "DownloadManifestFile";
  static constexpr auto fields =
      std::make_tuple(field("mediaId", &R::media_id), field("fileName", &R::file_name),
                      field("relativePath", &R::relative_path, Presence::kOptionalTrailing),
                      number_or_text_field("sizeBytes", &R::size_bytes),
                      field("sha256", &R::sha256, Presence::kOptional),
                      field("bunnyStatus", &R::bunny_status, Presence::kOptional),
                      field("rangeSupported", &R::range_supported), field("url", &R::url),
                      field("source", &R::source, Presence::kOptionalTrailing),
                      field("provider", &R::provider, Presence::kOptionalTrailing),
                      field("signedForSeconds", &R::signed_for_seconds),
                      field("expiresAt", &R::expires_at, Presence::kOptional));
};

template <>
struct RecordFields<api::DownloadManifestResponse> {
  using R = api::DownloadManifestResponse;
  static constexpr std::string_view name = "DownloadManifestResponse";
  static constexpr auto fields = std::make_tuple(
      field("downloadId", &R::download_id), field("roomId", &R::room_id),
      field("reviewRoomId", &R::review_room_id), field("fileCount", &R::file_count),
      field("signedAt", &R::signed_at, Presence::kOptional),
      field("expiresAt", &R::expires_at, Presence::kOptional), field("files", &R::files));
};

template <>
struct RecordFields<api::CreateDownloadResponse> {
  using R = api::CreateDownloadResponse;
  static constexpr std::string_view name = "CreateDownloadResponse";
  static constexpr auto fields =
      std::make_tuple(field("downloadId", &R::download_id), field("manifest", &R::manifest));
};

template <>
struct RecordFields<api::RenewDownloadResponse> {
  using R = api::RenewDownloadResponse;
  static constexpr std::string_view name = "RenewDownloadResponse";
  static constexpr auto fields =
      std::make_tuple(field("renewed", &R::renewed), field("manifest", &R::manifest));
};

}  // namespace lanternwick::json

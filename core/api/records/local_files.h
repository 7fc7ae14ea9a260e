#pragma once
// Small JSON documents the system keeps or receives locally, read under the same strict rules as
// the service's replies (object or array form, unknown keys skipped, a repeated key refused, exact
// kinds, only white space after the value). Nothing here takes a number for a text or a text for a
// number.
//
//   PersistedBackendSettings  "backend-settings.json" in the application data folder: the server
//                             origin the user chose. Start-up ignores every error of this reader.
//   RangeResumeManifest       the resume manifest beside a ranged download's partial file. Only the
//                             reader lives here: which versions are accepted and whether the counts
//                             fit the download is the download pipeline's check, and a manifest
//                             that does not read is treated as absent.
//   LogoutReply               the sign-out reply: any one JSON value, read and discarded.
//
// The local readers give the reader's own error (JsonReadError): their callers drop or log it,
// they never report it as a network failure.
//
// Plain values; any thread.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json/read_error.h"
#include "core/json/record.h"

namespace lanternwick::api {

struct PersistedBackendSettings {
  std::string server_url;  // not looked into: the caller applies the server-URL rules

  friend bool operator==(const PersistedBackendSettings&,
                         const PersistedBackendSettings&) = default;
};

// `text` is the file's whole content (already known to be UTF-8 text).
json::JsonResult<PersistedBackendSettings> read_backend_settings_file(std::string_view text);

// Keys in snake_case, unlike the service's replies.
struct RangeResumeManifest {
  std::uint8_t version = 0;  // any value 0 to 255 reads
  std::uint64_t total_bytes = 0;
  std::uint64_t chunk_size = 0;
  // Indices of the finished segments: each a 32-bit count, held once and in ascending order
  // whatever was sent. Not checked against the segment count here.
  std::set<std::uint32_t> completed;

  friend bool operator==(const RangeResumeManifest&, const RangeResumeManifest&) = default;
};

// `bytes` is the manifest file's whole content.
json::JsonResult<RangeResumeManifest> read_range_resume_manifest(std::string_view bytes);

// The sign-out reply, read with json::read_json<LogoutReply> (or json::read_json_value): any single
// JSON text, `null` and {} included; an empty body is a reading failure.
using LogoutReply = nlohmann::json;

}  // namespace lanternwick::api

namespace lanternwick::json {

template <>
struct RecordFields<api::PersistedBackendSettings> {
  using R = api::PersistedBackendSettings;
  static constexpr std::string_view name = "PersistedBackendSettings";
  static constexpr auto fields = std::make_tuple(field("serverUrl", &R::server_url));
};

template <>
struct RecordFields<api::RangeResumeManifest> {
  using R = api::RangeResumeManifest;
  static constexpr std::string_view name = "RangeResumeManifest";
  static constexpr auto fields =
      std::make_tuple(field("version", &R::version), field("total_bytes", &R::total_bytes),
                      field("chunk_size", &R::chunk_size), field("completed", &R::completed));
};

}  // namespace lanternwick::json

#pragma once
// The upload control plane's replies and request bodies.
//
// Replies and where they come from (read each with json::read_record<T>(body)):
//   UploadInitResponse       POST uploads/init
//   UploadStatusResponse     GET uploads/{id}/status
//   SignUploadPartsResponse  POST uploads/{id}/parts
//   UploadCompleteResponse   POST uploads/{id}/complete (multipart and single PUT alike)
//   UploadCancelResponse     DELETE uploads/{id} (release, and the user's cancellation)
// DirectUploadInfo (the direct-upload plan, `directUpload` of the first two), UploadPartUrl (an
// element of `urls`) and CompletedUploadPart (an element of `completedParts`) are read only as
// members.
//
// The readers check kinds only: counts are JSON integers within their width, `fileSize` and
// `uploadedBytes` are number-or-text kept as text (the pipeline parses them and refuses what does
// not parse), and no value is compared with the local file or the plan. The upload pipeline makes
// those checks before it sends a byte.
//
// Signed URLs (`upload_url`, `UploadPartUrl::url`) are secrets: never log them or put them in an
// error text.
//
// Plain values; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/record.h"

namespace lanternwick::api {

// A part that object storage already holds.
struct CompletedUploadPart {
  std::uint32_t part_number = 0;  // 0 reads; the pipeline's layout check refuses it
  std::string etag;               // exactly as object storage sent it, quotes included

  friend bool operator==(const CompletedUploadPart&, const CompletedUploadPart&) = default;
};

// How the bytes go to object storage: one signed PUT, or parts of `part_size` bytes (the last one
// possibly shorter).
struct DirectUploadInfo {
  std::string provider;
  std::string mode;
  std::uint64_t part_size = 0;
  std::uint32_t part_count = 0;
  std::string file_size;  // number-or-text
  std::string content_type;
  std::uint64_t part_url_ttl_seconds = 0;
  std::uint32_t max_part_batch_size = 0;
  std::optional<std::string> upload_url;  // signed: secret
  std::optional<std::uint64_t> upload_url_expires_in_seconds;
  std::vector<CompletedUploadPart> completed_parts;  // absent gives the empty list

  friend bool operator==(const DirectUploadInfo&, const DirectUploadInfo&) = default;
};

struct UploadInitResponse {
  std::string upload_id;
  std::string review_room_id;
  std::optional<std::string> storage_backend;
  std::string file_name;
  std::string file_size;  // number-or-text
  std::uint64_t chunk_size = 0;
  std::uint32_t total_chunks = 0;
  std::string status;
  std::string expires_at;
  std::optional<DirectUploadInfo> direct_upload;

  friend bool operator==(const UploadInitResponse&, const UploadInitResponse&) = default;
};

struct UploadStatusResponse {
  std::string upload_id;
  std::string review_room_id;
  std::optional<std::string> storage_backend;
  std::optional<std::string> media_id;
  std::string file_name;
  std::string file_size;  // number-or-text
  std::uint64_t chunk_size = 0;
  std::uint32_t total_chunks = 0;
  std::uint32_t received_chunk_count = 0;
  std::vector<std::uint32_t> received_chunks;
  std::vector<std::uint32_t> missing_chunks;
  std::string uploaded_bytes;  // number-or-text
  std::string status;
  std::optional<std::string> error_message;
  std::string expires_at;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> completed_at;
  std::optional<DirectUploadInfo> direct_upload;

  friend bool operator==(const UploadStatusResponse&, const UploadStatusResponse&) = default;
};

// One signed part URL.
struct UploadPartUrl {
  std::uint32_t part_number = 0;
  std::string url;  // signed: secret
  std::uint64_t content_length = 0;

  friend bool operator==(const UploadPartUrl&, const UploadPartUrl&) = default;
};

struct SignUploadPartsResponse {
  std::uint64_t part_size = 0;
  std::uint32_t part_count = 0;
  std::uint64_t expires_in_seconds = 0;
  std::vector<UploadPartUrl> urls;  // any order; may be empty

  friend bool operator==(const SignUploadPartsResponse&, const SignUploadPartsResponse&) = default;
};

struct UploadCompleteResponse {
  std::string upload_id;
  std::optional<std::string> job_id;
  std::string status;
  std::optional<std::uint32_t> attempts;
  std::optional<std::uint32_t> max_attempts;
  std::optional<std::string> queued_at;
  std::optional<std::string> message;
  std::optional<std::string> media_id;

  friend bool operator==(const UploadCompleteResponse&, const UploadCompleteResponse&) = default;
};

// A reply that reads is the service's confirmation that the session is gone; the fields are not
// used further.
struct UploadCancelResponse {
  std::string upload_id;
  std::string status;

  friend bool operator==(const UploadCancelResponse&, const UploadCancelResponse&) = default;
};

// Request bodies (write them with request_body()). Building a body cannot fail.

// The part numbers as a JSON array of numbers, in the order given.
nlohmann::json encode_part_numbers(std::span<const std::uint32_t> part_numbers);
// Each part as {"etag":"...","partNumber":N}, in the order given.
nlohmann::json encode_part_list(std::span<const CompletedUploadPart> parts);

// {"partNumbers":[...]}
nlohmann::json sign_upload_parts_body(std::span<const std::uint32_t> part_numbers);
// {"crc32":"...","parts":[...]}; "crc32" only when a checksum is given (never null), unchanged.
nlohmann::json complete_multipart_upload_body(std::span<const CompletedUploadPart> parts,
                                              const std::optional<std::string>& crc32);
// {"crc32":"..."} when a checksum is given, otherwise {}.
nlohmann::json complete_single_upload_body(const std::optional<std::string>& crc32);

}  // namespace lanternwick::api

namespace lanternwick::json {

template <>
struct RecordFields<api::CompletedUploadPart> {
  using R = api::CompletedUploadPart;
  static constexpr std::string_view name = "CompletedUploadPart";
  static constexpr auto fields =
      std::make_tuple(field("partNumber", &R::part_number), field("etag", &R::etag));
};

template <>
struct RecordFields<api::DirectUploadInfo> {
  using R = api::DirectUploadInfo;
  static constexpr std::string_view name = "DirectUploadInfo";
  static constexpr auto fields = std::make_tuple(
      field("provider", &R::provider), field("mode", &R::mode), field("partSize", &R::part_size),
      field("partCount", &R::part_count), number_or_text_field("fileSize", &R::file_size),
      field("contentType", &R::content_type), field("partUrlTtlSeconds", &R::part_url_ttl_seconds),
      field("maxPartBatchSize", &R::max_part_batch_size),
      field("uploadUrl", &R::upload_url, Presence::kOptional),
      field("uploadUrlExpiresInSeconds", &R::upload_url_expires_in_seconds, Presence::kOptional),
      field("completedParts", &R::completed_parts, Presence::kDefaultEmpty));
};

template <>
struct RecordFields<api::UploadInitResponse> {
  using R = api::UploadInitResponse;
  static constexpr std::string_view name = "UploadInitResponse";
  static constexpr auto fields = std::make_tuple(
      field("uploadId", &R::upload_id), field("reviewRoomId", &R::review_room_id),
      field("storageBackend", &R::storage_backend, Presence::kOptionalTrailing),
      field("fileName", &R::file_name), number_or_text_field("fileSize", &R::file_size),
      field("chunkSize", &R::chunk_size), field("totalChunks", &R::total_chunks),
      field("status", &R::status), field("expiresAt", &R::expires_at),
      field("directUpload", &R::direct_upload, Presence::kOptional));
};

template <>
struct RecordFields<api::UploadStatusResponse> {
  using R = api::UploadStatusResponse;
  static constexpr std::string_view name = "UploadStatusResponse";
  static constexpr auto fields = std::make_tuple(
      field("uploadId", &R::upload_id), field("reviewRoomId", &R::review_room_id),
      field("storageBackend", &R::storage_backend, Presence::kOptionalTrailing),
      field("mediaId", &R::media_id, Presence::kOptional), field("fileName", &R::file_name),
      number_or_text_field("fileSize", &R::file_size), field("chunkSize", &R::chunk_size),
      field("totalChunks", &R::total_chunks), field("receivedChunkCount", &R::received_chunk_count),
      field("receivedChunks", &R::received_chunks), field("missingChunks", &R::missing_chunks),
      number_or_text_field("uploadedBytes", &R::uploaded_bytes), field("status", &R::status),
      field("errorMessage", &R::error_message, Presence::kOptional),
      field("expiresAt", &R::expires_at), field("createdAt", &R::created_at),
      field("updatedAt", &R::updated_at),
      field("completedAt", &R::completed_at, Presence::kOptional),
      field("directUpload", &R::direct_upload, Presence::kOptional));
};

template <>
struct RecordFields<api::UploadPartUrl> {
  using R = api::UploadPartUrl;
  static constexpr std::string_view name = "UploadPartUrl";
  static constexpr auto fields =
      std::make_tuple(field("partNumber", &R::part_number), field("url", &R::url),
                      field("contentLength", &R::content_length));
};

template <>
struct RecordFields<api::SignUploadPartsResponse> {
  using R = api::SignUploadPartsResponse;
  static constexpr std::string_view name = "SignUploadPartsResponse";
  static constexpr auto fields =
      std::make_tuple(field("partSize", &R::part_size), field("partCount", &R::part_count),
                      field("expiresInSeconds", &R::expires_in_seconds), field("urls", &R::urls));
};

template <>
struct RecordFields<api::UploadCompleteResponse> {
  using R = api::UploadCompleteResponse;
  static constexpr std::string_view name = "UploadCompleteResponse";
  static constexpr auto fields = std::make_tuple(
      field("uploadId", &R::upload_id), field("jobId", &R::job_id, Presence::kOptional),
      field("status", &R::status), field("attempts", &R::attempts, Presence::kOptional),
      field("maxAttempts", &R::max_attempts, Presence::kOptional),
      field("queuedAt", &R::queued_at, Presence::kOptional),
      field("message", &R::message, Presence::kOptional),
      field("mediaId", &R::media_id, Presence::kOptional));
};

template <>
struct RecordFields<api::UploadCancelResponse> {
  using R = api::UploadCancelResponse;
  static constexpr std::string_view name = "UploadCancelResponse";
  static constexpr auto fields =
      std::make_tuple(field("uploadId", &R::upload_id), field("status", &R::status));
};

}  // namespace lanternwick::json

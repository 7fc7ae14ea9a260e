// The upload control plane of ApiClient: initialisation, status, part signing, completion and
// release. The bytes themselves go to object storage (endpoints_object_storage.cpp).

#include <utility>

#include "core/api/client.h"
#include "core/api/endpoint_paths.h"

namespace lanternwick::api {

// The body comes by value and is moved on into the request, so the caller builds it completely
// beforehand. The path is fixed, so unlike the calls below there is no path error to handle.
Result<UploadInitResponse> ApiClient::init_upload(nlohmann::json body, std::stop_token stop) const {
  return send_json<UploadInitResponse>(Method::kPost, detail::api_path("uploads/init"),
                                       std::move(body), true, std::move(stop));
}

Result<UploadStatusResponse> ApiClient::get_upload_status(std::string_view upload_id,
                                                          std::stop_token stop) const {
  // An id that cannot be made into a path ends the call here, before any request goes out.
  auto path = detail::api_path_with_id("uploads/", upload_id, "/status");
  if (!path) return fail(path.error());
  return send_json<UploadStatusResponse>(Method::kGet, *path, std::nullopt, true, std::move(stop));
}

// Posts the wanted part numbers as a JSON body built from the span, once the upload id has given a
// path.
Result<SignUploadPartsResponse> ApiClient::sign_upload_parts(
    std::string_view upload_id, std::span<const std::uint32_t> part_numbers,
    std::stop_token stop) const {
  auto path = detail::api_path_with_id("uploads/", upload_id, "/parts");
  if (!path) return fail(path.error());
  return send_json<SignUploadPartsResponse>(
      Method::kPost, *path, sign_upload_parts_body(part_numbers), true, std::move(stop));
}

// Shares the /complete path with complete_single_upload; the service can tell the two apart only
// by the body, which here carries the part list besides the optional crc32.
Result<UploadCompleteResponse> ApiClient::complete_multipart_upload(
    std::string_view upload_id, std::span<const CompletedUploadPart> parts,
    const std::optional<std::string>& crc32, std::stop_token stop) const {
  auto path = detail::api_path_with_id("uploads/", upload_id, "/complete");
  if (!path) return fail(path.error());
  return complete_upload(std::move(*path), complete_multipart_upload_body(parts, crc32),
                         std::move(stop));
}

Result<UploadCompleteResponse> ApiClient::complete_single_upload(
    std::string_view upload_id, const std::optional<std::string>& crc32,
    std::stop_token stop) const {
  auto path = detail::api_path_with_id("uploads/", upload_id, "/complete");
  if (!path) return fail(path.error());
  // With no parts to list, the body is built from crc32 alone.
  return complete_upload(std::move(*path), complete_single_upload_body(crc32), std::move(stop));
}

// The common last step of both completions. It takes a finished path and does not look at the
// upload id, so callers must have dealt with path errors first.
Result<UploadCompleteResponse> ApiClient::complete_upload(std::string path, nlohmann::json body,
                                                          std::stop_token stop) const {
  return send_json<UploadCompleteResponse>(Method::kPost, path, std::move(body), true,
                                           std::move(stop));
}

Result<UploadCancelResponse> ApiClient::release_upload(std::string_view upload_id,
                                                       std::stop_token stop) const {
  // The empty suffix addresses the upload itself: for id u1 the path ends in uploads/u1, and the
  // DELETE method carries the meaning.
  auto path = detail::api_path_with_id("uploads/", upload_id, "");
  if (!path) return fail(path.error());
  return send_json<UploadCancelResponse>(Method::kDelete, *path, std::nullopt, true,
                                         std::move(stop));
}

}  // namespace lanternwick::api

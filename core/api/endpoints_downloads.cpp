// The download-plan calls of ApiClient: planning, the plan of a download, and renewed signed URLs.

#include <utility>

#include "core/api/client.h"
#include "core/api/endpoint_paths.h"

namespace lanternwick::api {

Result<CreateDownloadResponse> ApiClient::create_download(std::string_view room_id,
                                                          std::span<const std::string> media_ids,
                                                          std::stop_token stop) const {
  // Room and media identifiers travel in the JSON body, so they need no path encoding. The call is
  // authenticated, so it may first wait for a token refresh.
  return send_json<CreateDownloadResponse>(Method::kPost, detail::api_path("downloads/create"),
                                           create_download_body(room_id, media_ids), true,
                                           std::move(stop));
}

Result<DownloadManifestResponse> ApiClient::download_manifest(std::string_view download_id,
                                                              std::stop_token stop) const {
  // The identifier becomes one encoded segment: "a/b" gives "downloads/a%2Fb/manifest" after the
  // prefix. One that cannot be a segment, such as an empty one, is refused here, before a token is
  // fetched or anything is sent.
  auto path = detail::api_path_with_id("downloads/", download_id, "/manifest");
  if (!path) return fail(path.error());
  return send_json<DownloadManifestResponse>(Method::kGet, *path, std::nullopt, true,
                                             std::move(stop));
}

Result<RenewDownloadResponse> ApiClient::renew_download(std::string_view download_id,
                                                        std::stop_token stop) const {
  auto path = detail::api_path_with_id("downloads/", download_id, "/renew");
  if (!path) return fail(path.error());
  // The body is built without the identifier, so the path alone says which download is renewed.
  return send_json<RenewDownloadResponse>(Method::kPost, *path, renew_download_body(), true,
                                          std::move(stop));
}

}  // namespace lanternwick::api

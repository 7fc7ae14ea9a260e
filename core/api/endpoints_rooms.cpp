// The room calls of ApiClient: the room list, room sessions, file lists and single manifest pages.

#include <string>
#include <utility>
#include <vector>

#include "core/api/client.h"
#include "core/api/endpoint_paths.h"
#include "core/url/encoders.h"

namespace lanternwick::api {
namespace {

// How many entries a manifest page asks for.
constexpr std::string_view kManifestPageLimit = "2000";

// A bearer GET of `path` with `query` (no "?" when empty): the file list and the manifest page
// add a query, which send_json does not take, so they build the request themselves.
template <class T>
Result<T> authorised_get(const ApiClient& client, std::string path,
                         std::span<const url::FormField> query, std::stop_token stop) {
  if (!query.empty()) {
    path += '?';
    path += url::form_urlencoded_query(query);
  }
  auto address = client.url(path);
  if (!address) return fail(address.error());
  auto token = client.access_token_for(*address, stop);
  if (!token) return fail(token.error());

  Request request;
  request.method = Method::kGet;
  request.url = address->href();
  request.header("Authorization", "Bearer " + *token);
  return client.control_plane_request<T>(std::move(request), std::move(stop));
}

}  // namespace

Result<RoomListResponse> ApiClient::list_rooms(std::stop_token stop) const {
  return send_json<RoomListResponse>(Method::kGet, detail::api_path("rooms"), std::nullopt, true,
                                     std::move(stop));
}

// The reply's token becomes a scoped session: like the other sign-in flows, it is kept only when
// it comes from the server the client is still connected to.
Result<RoomSessionResponse> ApiClient::create_room_session(std::string_view room_id,
                                                           std::stop_token stop) const {
  auto path = detail::api_path_with_id("rooms/", room_id, "/session");
  if (!path) return fail(path.error());
  const std::string origin = server_url();
  auto reply = send_json<RoomSessionResponse>(Method::kPost, *path, nlohmann::json::object(), true,
                                              std::move(stop));
  if (!reply) return fail(reply.error());
  if (auto same = ensure_same_server(origin); !same) return fail(same.error());
  return reply;
}

Result<FileListResponse> ApiClient::list_files(std::string_view room_id, const FileListQuery& query,
                                               std::stop_token stop) const {
  auto path = detail::api_path_with_id("rooms/", room_id, "/files");
  if (!path) return fail(path.error());
  const std::string page = query.page ? std::to_string(*query.page) : std::string();
  const std::string page_size = query.page_size ? std::to_string(*query.page_size) : std::string();
  std::vector<url::FormField> fields;
  if (query.page) fields.push_back({"page", page});
  if (query.page_size) fields.push_back({"pageSize", page_size});
  if (query.folder) fields.push_back({"folder", *query.folder});
  if (query.query) fields.push_back({"query", *query.query});
  return authorised_get<FileListResponse>(*this, std::move(*path), fields, std::move(stop));
}

Result<RoomManifestResponse> ApiClient::manifest_page(std::string_view room_id,
                                                      const std::optional<std::string>& folder,
                                                      const std::optional<std::string>& cursor,
                                                      std::stop_token stop) const {
  auto path = detail::api_path_with_id("rooms/", room_id, "/manifest");
  if (!path) return fail(path.error());
  std::vector<url::FormField> fields;
  if (folder) fields.push_back({"folder", *folder});
  if (cursor) fields.push_back({"cursor", *cursor});
  fields.push_back({"limit", kManifestPageLimit});
  return authorised_get<RoomManifestResponse>(*this, std::move(*path), fields, std::move(stop));
}

}  // namespace lanternwick::api

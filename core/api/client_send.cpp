// The control-plane send: address, bearer token, JSON body and the control-plane time limit.

#include <chrono>
#include <string>
#include <utility>

#include "core/api/client.h"
#include "core/api/client_shared.h"
#include "core/api/records/request_body.h"
#include "core/log/log.h"

namespace lanternwick::api {

Result<std::string> ApiClient::send_json_text(Method method, std::string_view path,
                                              std::optional<nlohmann::json> body,
                                              bool auth_required, std::stop_token stop) const {
  // The span covers the whole call, including a token refresh that access_token_for may run before
  // the request itself is sent.
  log::LogSpan span(
      "request_json",
      {{"method", method_name(method)}, {"auth_required", auth_required}, {"path", path}});
  auto address = url(path);
  if (!address) return fail(std::move(address.error()));

  Request request;
  request.method = method;
  request.url = address->href();
  if (auth_required) {
    // `stop` is passed by copy because the send below still needs it. This call can wait for, or
    // itself run, a refresh, and that time does not count against this request's limit, which
    // starts only in control_plane_text.
    auto token = access_token_for(*address, stop);
    if (!token) return fail(std::move(token.error()));
    request.header("Authorization", "Bearer " + *token);
  }
  if (body) {
    request.body = request_body(*body);
    request.header("Content-Type", "application/json");
  }
  return control_plane_text(std::move(request), std::move(stop));
}

Result<std::string> ApiClient::control_plane_text(Request request, std::stop_token stop) const {
  using SteadyClock = std::chrono::steady_clock;
  // One deadline is fixed before the send and handed down, so connecting, the reply head and the
  // body read share a single limit. With a limit of 30 s and a head that arrives after 10 s, 20 s
  // remain for the body.
  const auto now = SteadyClock::now();
  const std::chrono::milliseconds limit = timings().control_plane_timeout;
  // Compares the limit with the room left on the clock instead of testing `now + limit`, since
  // that sum could itself overflow.
  const auto room =
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::time_point::max() - now);
  Deadline deadline;
  // A limit too far out to be a time point means no limit.
  if (limit < room) deadline = now + limit;
  return mapped_text(std::move(request), std::move(stop), deadline);
}

Result<AccountSessionResponse> ApiClient::post_session_request(std::string_view path,
                                                               nlohmann::json body,
                                                               std::stop_token stop) const {
  return send_json<AccountSessionResponse>(Method::kPost, path, std::move(body), false,
                                           std::move(stop));
}

}  // namespace lanternwick::api

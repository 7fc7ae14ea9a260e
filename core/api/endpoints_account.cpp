// The account, link and launch-claim calls of ApiClient. None of them carries a bearer token.

#include <string>
#include <utility>

#include "core/api/client.h"
#include "core/api/endpoint_paths.h"
#include "core/api/records/local_files.h"
#include "core/api/records/request_body.h"

namespace lanternwick::api {
namespace {

// Keeps the key in the body with a null value instead of leaving it out. Only an absent value
// becomes null; an empty string is sent as an empty string. Both branches are spelled as json so
// that the conditional has one type.
nlohmann::json text_or_null(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

Result<HealthResponse> ApiClient::health(std::stop_token stop) const {
  return send_json<HealthResponse>(Method::kGet, detail::api_path("health"), std::nullopt, false,
                                   std::move(stop));
}

// Signs in with the credentials in the body, so it works without a session. Nothing here writes
// the session: the caller reads the reply and passes its tokens to store_account_session to make
// them current.
Result<AccountSessionResponse> ApiClient::login(std::string_view email, std::string_view password,
                                                std::optional<std::string> device_name,
                                                std::optional<std::string> device_id,
                                                std::stop_token stop) const {
  nlohmann::json body = {{"deviceId", text_or_null(device_id)},
                         {"deviceName", text_or_null(device_name)},
                         {"email", email},
                         {"password", password}};
  return post_session_request(detail::api_path("auth/login"), std::move(body), std::move(stop));
}

Result<AccountSessionResponse> ApiClient::verify_2fa(std::string_view pending_token,
                                                     std::string_view code,
                                                     std::optional<std::string> device_name,
                                                     std::optional<std::string> device_id,
                                                     std::stop_token stop) const {
  // The pending token travels in the body beside the code, not as a bearer token, so this step
  // neither needs nor changes the stored session.
  nlohmann::json body = {{"deviceId", text_or_null(device_id)},
                         {"deviceName", text_or_null(device_name)},
                         {"pendingToken", pending_token},
                         {"totpCode", code}};
  return post_session_request(detail::api_path("auth/verify-2fa"), std::move(body),
                              std::move(stop));
}

// Sends the refresh token it is given, which need not be the stored one. The local session is left
// untouched; clear_session is the separate call that drops it.
Result<void> ApiClient::logout(std::string_view refresh_token, std::stop_token stop) const {
  auto reply = send_json<LogoutReply>(Method::kPost, detail::api_path("auth/logout"),
                                      nlohmann::json{{"refreshToken", refresh_token}}, false,
                                      std::move(stop));
  // The decoded reply is used only to tell success from failure, and its content is dropped.
  if (!reply) return fail(reply.error());
  return {};
}

Result<ZeziResolveResponse> ApiClient::resolve_zezi(std::string_view link,
                                                    std::stop_token stop) const {
  // The link goes whole into the JSON body, not into the path, so it needs no percent-encoding and
  // may contain slashes or a query.
  return send_json<ZeziResolveResponse>(Method::kPost, detail::api_path("auth/zezi/resolve"),
                                        nlohmann::json{{"zezi", link}}, false, std::move(stop));
}

Result<ZeziLoginResponse> ApiClient::login_zezi(std::string_view link,
                                                std::optional<std::string> password,
                                                std::stop_token stop) const {
  // A link without a password still sends the password key, as null.
  nlohmann::json body = {{"password", text_or_null(password)}, {"zezi", link}};
  return send_json<ZeziLoginResponse>(Method::kPost, detail::api_path("auth/zezi/login"),
                                      std::move(body), false, std::move(stop));
}

// A launch link names its server. Only the configured origin is admitted, so a claim always reaches
// the server every other call reaches, and a link naming another server is refused unsent.
Result<LanternwickClaimResponse> ApiClient::claim_lanternwick_launch(std::string_view server,
                                                                     std::string_view launch_token,
                                                                     std::stop_token stop) const {
  // The server text comes from the link, so it is validated before its origin is compared or an
  // address is built from it.
  auto claim_server = url::validate_server_url(server);
  if (!claim_server) return fail(claim_server.error());

  // Kept in a local because it serves twice: to admit the link now, and after the reply to see
  // whether the configured server is still the same.
  const std::string configured = settings().server_origin();
  const std::string target = claim_server->origin();
  // Whole origins are compared as text, so the same host on another port counts as another server
  // and is refused.
  if (target != configured) {
    return fail(CoreError::invalid_input("This link targets " + target +
                                         ", but Lanternwick is connected to " + configured +
                                         ". Change Connection settings before opening it"));
  }

  auto address = claim_server->join(detail::api_path("auth/lanternwick/claim"));
  // Reported as invalid_input whatever kind the join error had, since the address comes from the
  // link; only the message is carried over.
  if (!address) return fail(CoreError::invalid_input(address.error().message()));

  // Built by hand instead of through send_json, because the address is joined to the validated
  // link server. No Authorization header is set.
  Request request;
  request.method = Method::kPost;
  request.url = address->href();
  request.header("Content-Type", "application/json");
  request.body = request_body(lanternwick_claim_body(launch_token));
  auto reply = control_plane_request<LanternwickClaimResponse>(std::move(request), std::move(stop));
  if (!reply) return fail(reply.error());

  // The origin may have changed while the claim was under way: its token must not be kept then.
  if (auto same = ensure_same_server(configured); !same) return fail(same.error());
  // The claim is handed back without being stored; putting its token into the session is left to
  // the caller.
  return reply;
}

}  // namespace lanternwick::api

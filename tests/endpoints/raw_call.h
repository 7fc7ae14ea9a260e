/*
 * Copies a whole reply into a plain struct, so a test can look at status, headers and body after
 * the exchange is over. raw_call builds the request, sends it and appends the body chunks as they
 * arrive; a transport failure comes back as status 0 instead of an error.
 */
#pragma once
// One plain request on an HttpClient, for tests that talk to the fake service beside the client
// under test (seeding, checking object storage).

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/http/http_client.h"

namespace lanternwick::api::testing {

struct RawReply {
  int status = 0;  // 0: no reply
  std::string body;
  Headers headers;

  std::optional<std::string> header(std::string_view name) const {
    const auto value = find_header(headers, name);
    return value ? std::optional<std::string>(*value) : std::nullopt;
  }
  // Malformed text gives a discarded value instead of an exception; is_discarded() tells it apart.
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

inline RawReply raw_call(const HttpClient& http, Method method, std::string url,
                         std::optional<std::string> token = std::nullopt,
                         std::optional<nlohmann::json> body = std::nullopt, Headers extra = {}) {
  Request request;
  request.method = method;
  request.url = std::move(url);
  request.headers = std::move(extra);
  if (token) request.header("Authorization", "Bearer " + *token);
  if (body) {
    request.header("Content-Type", "application/json");
    request.body = body->dump();
  }
  RawReply out;
  auto reply = http.send(std::move(request));
  if (!reply) return out;
  out.status = reply->status();
  out.headers = reply->headers();
  auto read = reply->read_body([&](std::span<const char> chunk) -> Result<void> {
    out.body.append(chunk.data(), chunk.size());
    return {};
  });
  // A body that breaks off midway counts as no reply, though the headers and the chunks already
  // received stay in place.
  if (!read) out.status = 0;
  return out;
}

}  // namespace lanternwick::api::testing

// The object-storage uploads of ApiClient: a part, or the whole file, PUT to a signed URL.

#include <string>
#include <utility>

#include "core/api/client.h"
#include "core/http/reason_phrase.h"
#include "core/url/policy.h"

namespace lanternwick::api {
namespace {

constexpr std::string_view kMissingEtag = "direct upload response missing ETag";

// Sends the PUT and answers a 2xx reply, or the error. The URL is never part of an error: the
// transport's fixed descriptions are used, never its own error text.
Result<Response> put_object(const HttpClient& http, std::string_view signed_url,
                            std::string_view content_type, std::uint64_t content_length,
                            std::shared_ptr<BodySource> body, std::stop_token stop) {
  auto target = url::validate_transfer_url(signed_url);
  if (!target) return fail(target.error());

  Request request;
  request.method = Method::kPut;
  request.url = target->href();
  request.header("Content-Type", std::string(content_type));
  request.header("Content-Length", std::to_string(content_length));
  request.body = StreamedBody{std::move(body), content_length};

  auto reply = http.send(std::move(request), std::move(stop));
  // A failure of the body stream is a transport failure too: the pipeline's own checks (pause,
  // cancel) watch the transfer beside the request.
  if (!reply) return fail(CoreError::network(std::string(reply.error().description())));

  const std::uint16_t status = reply->status();
  if (status >= 200 && status <= 299) return std::move(*reply);
  std::string message = ApiClient::object_storage_error_message(*reply);
  if (message.empty())
    message = std::string(reason_phrase(status).value_or("direct upload failed"));
  return fail(CoreError::server(status, std::move(message)));
}

bool usable_etag_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
}

// The ETag as object storage sent it, trimmed of spaces and tabs; quotes stay.
Result<std::string> etag_of(const Response& reply) {
  const auto value = reply.header("ETag");
  if (!value) return fail(CoreError::network(std::string(kMissingEtag)));
  for (const char c : *value) {
    if (!usable_etag_byte(c)) return fail(CoreError::network(std::string(kMissingEtag)));
  }
  const auto first = value->find_first_not_of(" \t");
  if (first == std::string_view::npos) return fail(CoreError::network(std::string(kMissingEtag)));
  const auto last = value->find_last_not_of(" \t");
  return std::string(value->substr(first, last - first + 1));
}

}  // namespace

Result<std::string> ApiClient::put_part(std::string_view signed_url, std::string_view content_type,
                                        std::uint64_t content_length,
                                        std::shared_ptr<BodySource> body,
                                        std::stop_token stop) const {
  auto reply =
      put_object(http_client_, signed_url, content_type, content_length, std::move(body), stop);
  if (!reply) return fail(reply.error());
  return etag_of(*reply);
}

Result<void> ApiClient::put_single(std::string_view signed_url, std::string_view content_type,
                                   std::uint64_t content_length, std::shared_ptr<BodySource> body,
                                   std::stop_token stop) const {
  auto reply =
      put_object(http_client_, signed_url, content_type, content_length, std::move(body), stop);
  if (!reply) return fail(reply.error());
  return {};
}

}  // namespace lanternwick::api

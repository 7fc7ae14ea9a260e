/*
 * Turns a Request into a Response by way of a detail::Transfer, which does the curl work. create()
 * builds one ClientCore around the share handle, and copies of the client point to it. Both send()
 * forms start a transfer on that core, wait for the reply head and then move the transfer into the
 * Response, whose accessors and read_body() forward to it. An error at either step returns early,
 * and the local unique_ptr destroys any transfer already started.
 */
#include "core/http/http_client.h"

#include "core/http/curl_transfer.h"
#include "core/text/ascii.h"

namespace lanternwick::api {
namespace {

}  // namespace

std::string_view method_name(Method method) {
  switch (method) {
    case Method::kGet:
      return "GET";
    case Method::kHead:
      return "HEAD";
    case Method::kPost:
      return "POST";
    case Method::kPut:
      return "PUT";
    case Method::kPatch:
      return "PATCH";
    case Method::kDelete:
      return "DELETE";
    case Method::kOptions:
      return "OPTIONS";
  }
  // Reached only by a value outside the enumerators, since each listed case returns.
  return "GET";
}

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  for (const Header& header : headers) {
    // The view points into `headers`, so it lasts only while that list is unchanged; with
    // duplicate names the earliest entry wins.
    if (text::ascii_iequals(header.name, name)) return std::string_view(header.value);
  }
  return std::nullopt;
}

// These members are defined here because the header only forward-declares Transfer, and unique_ptr
// needs the complete type to delete it. A moved-from Response holds null, so its accessors must
// not be called.
Response::Response(std::unique_ptr<detail::Transfer> transfer) : transfer_(std::move(transfer)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

std::uint16_t Response::status() const { return transfer_->status(); }
const Headers& Response::headers() const { return transfer_->headers(); }
std::optional<std::string_view> Response::header(std::string_view name) const {
  return find_header(transfer_->headers(), name);
}
std::optional<std::uint64_t> Response::content_length() const {
  return transfer_->content_length();
}
HttpResult<void> Response::read_body(const BodySink& sink) { return transfer_->read_body(sink); }
HttpResult<void> Response::read_body(const BodySink& sink, const WaitTick& tick) {
  // The tick is borrowed for this call; one given to send() is not passed on to read_body().
  return transfer_->read_body(sink, &tick);
}
bool Response::body_complete() const { return transfer_->body_complete(); }

Result<HttpClient> HttpClient::create(HttpClientConfig config) {
  auto share = detail::CurlShare::create();
  if (!share) return fail(share.error());
  return HttpClient(std::make_shared<detail::ClientCore>(std::move(config), std::move(*share)));
}

HttpResult<Response> HttpClient::send(Request request, std::stop_token stop) const {
  auto transfer = detail::Transfer::start(core_, std::move(request), std::move(stop));
  if (!transfer) return std::unexpected(transfer.error());
  if (auto head = (*transfer)->wait_for_head(); !head) return std::unexpected(head.error());
  return Response(std::move(*transfer));
}

HttpResult<Response> HttpClient::send(Request request, std::stop_token stop,
                                      const WaitTick& tick) const {
  auto transfer = detail::Transfer::start(core_, std::move(request), std::move(stop));
  if (!transfer) return std::unexpected(transfer.error());
  if (auto head = (*transfer)->wait_for_head(&tick); !head) return std::unexpected(head.error());
  return Response(std::move(*transfer));
}

const HttpClientConfig& HttpClient::config() const { return core_->config(); }

std::size_t HttpClient::idle_connections() const { return core_->pool().idle(); }

}  // namespace lanternwick::api

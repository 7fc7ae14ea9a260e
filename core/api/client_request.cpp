// The guarded request path: breaker check and record, the reply head, body limits and the mapping
// of a failed reply to a CoreError.

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "core/api/client.h"
#include "core/api/reply_mapping.h"
#include "core/log/log.h"

namespace lanternwick::api {
namespace {

using SteadyClock = std::chrono::steady_clock;

bool passed(const std::optional<SteadyClock::time_point>& deadline) {
  return deadline && SteadyClock::now() >= *deadline;
}

CoreError control_plane_timed_out() {
  return CoreError::network(std::string(kControlPlaneTimedOut));
}

// The error of a failed exchange: the control-plane limit when it was the limit that ended it,
// else the transport's own (its description, or the caller's cause).
CoreError exchange_error(const HttpError& error,
                         const std::optional<SteadyClock::time_point>& deadline) {
  if (error.is_timeout() && passed(deadline)) return control_plane_timed_out();
  return error.to_core_error();
}

CoreError too_large(std::size_t limit) {
  return CoreError::invalid_input("server JSON response exceeds " +
                                  std::to_string(limit / (1024 * 1024)) + " MiB");
}

// The body under `limit`, keeping the transport's failure (a size failure is its cause).
HttpResult<std::string> read_limited(Response& response, std::size_t limit) {
  const auto declared = response.content_length();
  if (declared && *declared > limit) {
    return std::unexpected(HttpError(HttpErrorKind::kBody, true, too_large(limit)));
  }
  std::string body;
  if (declared) body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*declared, limit)));
  auto read = response.read_body([&](std::span<const char> chunk) -> Result<void> {
    if (chunk.size() > limit - body.size()) return fail(too_large(limit));
    body.append(chunk.data(), chunk.size());
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return body;
}

// error_message, with the transport's failure kept for the control-plane limit.
std::string error_message_of(Response& response, std::optional<HttpError>* failure) {
  auto body = read_limited(response, kErrorBodyLimit);
  if (!body) {
    if (failure != nullptr) *failure = body.error();
    return {};
  }
  return error_text_from_body(*body);
}

}  // namespace

Result<Response> ApiClient::api_request(Request request, std::stop_token stop) const {
  return guarded_send(std::move(request), std::move(stop), std::nullopt);
}

Result<std::string> ApiClient::request_text(Request request, std::stop_token stop) const {
  return mapped_text(std::move(request), std::move(stop), std::nullopt);
}

Result<Response> ApiClient::guarded_send(Request request, std::stop_token stop,
                                         Deadline deadline) const {
  if (!breaker_.allow_circuit_request()) return fail(CoreError::circuit_open());

  log::LogSpan span("api_request", {{"method", method_name(request.method)}});
  if (deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now());
    if (left <= std::chrono::milliseconds::zero()) return fail(control_plane_timed_out());
    request.timeout = request.timeout ? std::min(*request.timeout, left) : left;
  }
  // A control-plane address: no secret in it, so the warning may name it.
  const std::string url = request.url;

  auto reply = http_client_.send(std::move(request), std::move(stop));
  if (!reply) {
    const HttpError& error = reply.error();
    // An exchange abandoned by its caller or by the control-plane limit is not the service's
    // failure: nothing is counted or logged for it.
    if (error.is_cancelled() || (error.is_timeout() && passed(deadline))) {
      return fail(exchange_error(error, deadline));
    }
    if (error.is_timeout() || error.is_connect() || error.is_request()) {
      breaker_.record_circuit_failure();
    }
    log::warn(kApiClientLogTarget, "api_request transport error",
              {{"error", error.describe_with_url(url)}});
    return fail(error.to_core_error());
  }

  const std::uint16_t status = reply->status();
  if (status >= 500 && status <= 599) {
    breaker_.record_circuit_failure();
    log::warn(kApiClientLogTarget, "api_request server error", {{"status", status}});
  } else {
    breaker_.record_circuit_success();
  }
  return std::move(*reply);
}

Result<std::string> ApiClient::mapped_text(Request request, std::stop_token stop,
                                           Deadline deadline) const {
  auto reply = guarded_send(std::move(request), std::move(stop), deadline);
  if (!reply) return fail(std::move(reply.error()));

  const std::uint16_t status = reply->status();
  if (status >= 200 && status <= 299) {
    auto body = read_limited(*reply, kJsonBodyLimit);
    if (!body) return fail(exchange_error(body.error(), deadline));
    return std::move(*body);
  }

  std::optional<HttpError> failure;
  std::string text = error_message_of(*reply, &failure);
  if (failure && failure->is_timeout() && passed(deadline)) return fail(control_plane_timed_out());
  return fail(error_for_status(status, failure_text(status, std::move(text))));
}

Result<std::string> ApiClient::read_body(Response& response, std::size_t limit) {
  auto body = read_limited(response, limit);
  if (!body) return fail(body.error().to_core_error());
  return std::move(*body);
}

std::string ApiClient::error_message(Response& response) {
  return error_message_of(response, nullptr);
}

std::string ApiClient::object_storage_error_message(Response& response) {
  auto body = read_limited(response, kErrorBodyLimit);
  if (!body) return {};
  return object_storage_error_text(*body);
}

Result<Response> ApiClient::send_request(Request request, std::stop_token stop) const {
  auto reply = http_client_.send(std::move(request), std::move(stop));
  if (!reply) return fail(reply.error().to_core_error());
  return std::move(*reply);
}

Result<Response> ApiClient::send_request(Request request, std::stop_token stop,
                                         const WaitTick& tick) const {
  auto reply = http_client_.send(std::move(request), std::move(stop), tick);
  if (!reply) return fail(reply.error().to_core_error());
  return std::move(*reply);
}

}  // namespace lanternwick::api

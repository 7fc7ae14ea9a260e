#pragma once
// HttpError: why an HTTP exchange produced no usable reply (or no whole body).
//
// A failure is classified by what went wrong and in which phase: before the reply head arrived
// (connecting, sending the request, waiting for the head) or while the reply body was read. The
// description is one of a few fixed texts and never carries a URL, a header or the library's own
// error text, so it is safe to put into a CoreError shown to the user:
//   "error sending request"            connect, TLS, time-out or transport failure before the head
//   "request or response body error"   any failure while the reply body is read
//   "builder error"                    the request cannot be built (bad URL, bad header)
//   "error following redirect"         a redirect could not be followed
//   "error decoding response body"     the body's content encoding is broken
// A failure of the caller's own body source or body sink keeps that caller's CoreError as its
// cause, and to_core_error() hands it back unchanged.

#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.h"

namespace lanternwick::api {

enum class HttpErrorKind {
  kBuilder,    // the request cannot be built
  kConnect,    // no connection: refused, unreachable, name lookup, TLS handshake or certificate
  kTimeout,    // the request's time limit, or the connect limit, ran out
  kRequest,    // the connection failed while sending or before a reply head came
  kRedirect,   // a redirect could not be followed
  kBody,       // the reply body could not be read to its end
  kDecode,     // the reply body's content encoding is broken
  kCancelled,  // the caller's stop token was requested
};

class HttpError {
 public:
  HttpError(HttpErrorKind kind, bool during_body, std::optional<CoreError> cause = std::nullopt)
      : kind_(kind), during_body_(during_body), cause_(std::move(cause)) {}

  HttpErrorKind kind() const noexcept { return kind_; }
  // True when the reply head had arrived and the body was being read.
  bool during_body() const noexcept { return during_body_; }

  bool is_timeout() const noexcept { return kind_ == HttpErrorKind::kTimeout; }
  bool is_connect() const noexcept { return kind_ == HttpErrorKind::kConnect; }
  bool is_request() const noexcept { return kind_ == HttpErrorKind::kRequest; }
  bool is_body() const noexcept { return kind_ == HttpErrorKind::kBody; }
  bool is_cancelled() const noexcept { return kind_ == HttpErrorKind::kCancelled; }

  // The caller's own error (body source or sink) that ended the exchange, if that was the reason.
  const std::optional<CoreError>& cause() const noexcept { return cause_; }

  // One of the fixed texts above.
  std::string_view description() const noexcept;
  // The description followed by " for url (<url>)", for logs of requests whose URL is no secret.
  std::string describe_with_url(std::string_view url) const;
  // The cause when there is one, else a network error carrying the description.
  CoreError to_core_error() const;

 private:
  HttpErrorKind kind_;
  bool during_body_;
  std::optional<CoreError> cause_;
};

template <class T>
using HttpResult = std::expected<T, HttpError>;

}  // namespace lanternwick::api

#pragma once
// ApiClient: the system's one client of the service's control-plane API.
//
// It bundles, in this order: the circuit breaker, the HTTP client, the backend settings (the
// validated server origin) and, with the account session, the session, the refresh lock and the
// token-persistence hook. The application shell builds exactly one at start-up (create); copies of
// it go to the application state, the authentication service and the transfer manager, and into
// every task that needs it.
//
// Copying is cheap and every copy sees the same origin, connection pool and circuit: the breaker's
// configuration is copied, everything else is a shared handle. The operations of the client are
// spread over several files by subject (settings here; requests, session and endpoints beside);
// all of them reach the shared members through `shared_` (see client_shared.h).
//
// Thread-safety: every copy may be used from any thread at once. The settings are behind a
// read/write lock held only to copy or swap them, never across a request.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/api/http_client.h"
#include "core/api/http_request.h"
#include "core/error/error.h"
#include "core/net/circuit_breaker.h"
#include "core/runtime/clock.h"
#include "core/url/policy.h"
#include "core/url/url.h"

namespace lanternwick::api {

namespace detail {
struct ClientShared;
}

// What construction reads from the outside world, replaceable by tests.
struct ApiClientOptions {
  // Reads the insecure-TLS variable (kInsecureTlsVariable); called exactly once per construction.
  std::function<std::optional<std::string>()> read_insecure_tls_variable;
  // The breaker's clock (create only; with_breaker takes the breaker as built).
  std::shared_ptr<Clock> clock;
};

class ApiClient {
 public:
  // Builds the client for the origin `server_url` with a breaker of the default configuration
  // (30 s failure window, 60 s cool-down, threshold 5).
  static Result<ApiClient> create(std::string_view server_url, ApiClientOptions options = {});
  // The constructor proper, taking over `breaker`:
  //   1. validate_server_url on the text (its error is returned unchanged);
  //   2. whether the origin's host is this computer;
  //   3. the insecure-TLS variable, read once;
  //   4. certificate verification is skipped for connections to this computer only when the
  //      origin is local, https, and the variable is on; every other connection is verified,
  //      and the decision never changes for the life of the client;
  //   5. the HTTP client (a failure is a network error with the client's description);
  //   6. the members, in their order.
  static Result<ApiClient> with_breaker(std::string_view server_url, net::CircuitBreaker breaker,
                                        ApiClientOptions options = {});

  // A copy of the current settings.
  url::BackendSettings settings() const;
  // Validates `server_url` and, when valid, replaces the settings whole; on failure the settings
  // stay as they were. Touches nothing else: the HTTP client and its certificate decision, the
  // session and the breaker stay as they are.
  Result<void> replace_settings(std::string_view server_url);
  // The current origin as text: "https://example.com", "http://localhost:8080" (no trailing
  // slash; the port only when not the scheme's default).
  std::string server_url() const;
  // `path` resolved against the current origin, as the URL Standard resolves a reference; the
  // service paths start with "/api/desktop-transfer/v1/", a query stays. A resolution failure is
  // an invalid_input error with the parser's description.
  Result<url::Url> url(std::string_view path) const;

  net::CircuitBreaker& breaker() { return breaker_; }
  const net::CircuitBreaker& breaker() const { return breaker_; }
  const HttpClient& http_client() const { return http_client_; }

  // --- Object storage: the upload of bytes to signed URLs (endpoints_object_storage.cpp) ---
  //
  // One PUT of `body` to `signed_url` on this client's HTTP client, with exactly the headers
  // Content-Type (`content_type` unchanged) and Content-Length (`content_length` in decimal): no
  // bearer token, not seen by the circuit breaker (sent while it is open, never counted), no time
  // limit beyond the HTTP client's connect limit. `body` must yield exactly `content_length` bytes;
  // it is pulled while the request is sent, never held whole, and dropped unread when the URL is
  // refused. `stop` abandons the request at once.
  //
  // Failures:
  //   the URL fails validate_transfer_url          invalid_input with the check's text, unsent;
  //   no reply (connect, TLS, a bad header value,  network with the transport's description
  //   an error of the body stream)                 ("error sending request", ...);
  //   a status outside 200..299                    server with the status and the reply's own
  //                                                text, else the status's reason phrase, else
  //                                                "direct upload failed".
  // Signed URLs are secrets: no error text or log line of these operations contains one.

  // A part of a multipart upload. Answers the reply's first ETag header, trimmed of spaces and
  // tabs at both ends and otherwise as sent (quotes kept); a 2xx reply without one made of visible
  // ASCII and tabs, or with a blank one, is network "direct upload response missing ETag". The
  // reply body is not read.
  Result<std::string> put_part(std::string_view signed_url, std::string_view content_type,
                               std::uint64_t content_length, std::shared_ptr<BodySource> body,
                               std::stop_token stop = {}) const;
  // The whole file in one PUT; any 2xx reply is success.
  Result<void> put_single(std::string_view signed_url, std::string_view content_type,
                          std::uint64_t content_length, std::shared_ptr<BodySource> body,
                          std::stop_token stop = {}) const;

 private:
  ApiClient(net::CircuitBreaker breaker, HttpClient http_client,
            std::shared_ptr<detail::ClientShared> shared);

  net::CircuitBreaker breaker_;
  HttpClient http_client_;
  std::shared_ptr<detail::ClientShared> shared_;  // settings, session, refresh lock, token hook
};

}  // namespace lanternwick::api

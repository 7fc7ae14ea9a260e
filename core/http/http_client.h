#pragma once
// HttpClient: the process's one HTTP transport (libcurl), shared by the service client, the health
// probe and the object-storage transfers.
//
// One request is one curl easy handle driven on the calling thread by a private multi loop, so the
// caller's stop token can wake the loop and abort the request at once. Nothing runs in the
// background: a request makes progress only while its caller is inside send() or read_body().
//
// Streaming in two steps:
//   auto reply = client.send(std::move(request), stop);   // returns once the reply head is in
//   reply->status(); reply->content_length();             // status, headers, declared length
//   reply->read_body(sink);                               // pumps the body into `sink`
// The body is not touched until read_body() is called: the transfer is paused at the head, so a
// caller may look at the status (count a circuit failure, refuse a download) before any byte of
// the body is read. Dropping a Response that has not read its body to the end aborts the exchange
// and closes its connection; a finished one hands its connection back to the pool.
//
// What every request gets: a 15 s connect limit, TCP no-delay, HTTP/2 over TLS when the server
// offers it (HTTP/1.1 otherwise), "Accept: */*" unless the caller sets Accept, no User-Agent, no
// automatic redirects, http and https only, certificate verification against the system store
// (see HttpClientConfig::accept_invalid_local_certs for the one exception), large receive and send
// buffers. The library's verbose and debug output is never enabled and its error texts are never
// used: URLs and headers carry secrets (tokens, signed URLs).
//
// Sharing: name lookups and TLS sessions are shared by every request through one share handle.
// Connections are pooled by origin (scheme, host, port, verification mode); a pooled connection
// serves one request at a time. libcurl does not support one connection cache used by concurrent
// threads, so the pool keeps each idle connection in its own multi handle and hands it to the next
// request for the same origin.
//
// Thread-safety: HttpClient is a cheap copyable handle; every copy shares the pool and may be used
// from any thread at once. A Response belongs to one thread at a time (it may be moved).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>

#include "core/error/error.h"
#include "core/http/http_error.h"
#include "core/http/http_request.h"

namespace lanternwick::api {

struct HttpClientConfig {
  std::chrono::milliseconds connect_timeout{15'000};
  // Idle connections kept per origin, and in all.
  std::size_t max_idle_per_host = 128;
  std::size_t max_idle_total = 256;
  // An idle connection unused for this long is closed instead of reused.
  std::chrono::seconds idle_timeout{90};
  // When true, certificate verification is skipped for requests whose host is this computer
  // ("localhost", "127.0.0.1", "[::1]"; see is_local_host_name); every other host is verified.
  // Decided per request from the request's own host. The service client sets it only for a local
  // https origin with the insecure-TLS variable on.
  bool accept_invalid_local_certs = false;
  // curl's receive and send buffers: big enough for loopback transfers at gigabytes per second.
  std::size_t receive_buffer_bytes = 512 * 1024;
  std::size_t send_buffer_bytes = 2 * 1024 * 1024;
};

// Takes one chunk of the reply body, straight from curl's receive buffer (valid only during the
// call). An error stops the transfer and comes back from read_body() as the error's cause.
using BodySink = std::function<Result<void>(std::span<const char> chunk)>;

// A hook for callers that must look around while an exchange is quiet (a download re-checking its
// pause, cancel and stall rules): the driving thread calls `on_tick` each time `interval` has
// passed with nothing new, that is no reply head yet (send) or no body data since the last chunk or
// tick (read_body). An error from it ends the exchange at once (its connection is closed) and comes
// back as the HttpError's cause. Called on the driving thread only, never inside the body sink.
struct WaitTick {
  std::chrono::nanoseconds interval{0};
  std::function<Result<void>()> on_tick;
};

namespace detail {
class ClientCore;
class Transfer;
}  // namespace detail

class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  std::uint16_t status() const;
  // The final reply's headers, names as received, in order.
  const Headers& headers() const;
  // The first value of `name` (ASCII case ignored).
  std::optional<std::string_view> header(std::string_view name) const;
  // The declared body length (Content-Length), known from the head; nullopt when not declared.
  std::optional<std::uint64_t> content_length() const;

  // Reads the rest of the body into `sink`, under the request's stop token and time limit. Answers
  // once the body has ended, or the error that ended it. A second call after the end answers at
  // once with nothing more to deliver.
  HttpResult<void> read_body(const BodySink& sink);
  // The same, calling `tick` while no body data arrives.
  HttpResult<void> read_body(const BodySink& sink, const WaitTick& tick);
  // True once the body has been read to its end (a HEAD reply or an empty body at once).
  bool body_complete() const;

 private:
  friend class HttpClient;
  explicit Response(std::unique_ptr<detail::Transfer> transfer);
  std::unique_ptr<detail::Transfer> transfer_;
};

class HttpClient {
 public:
  // Builds the client: the share handle and the empty pool. Fails with a network error when the
  // library cannot be set up.
  static Result<HttpClient> create(HttpClientConfig config = {});

  // Sends `request` and waits for the reply head, until `stop` is requested (kCancelled) or the
  // request's time limit passes (kTimeout). Any status is a reply; only a failure to get one is an
  // error. The Response carries the remaining time limit and `stop` for reading the body.
  HttpResult<Response> send(Request request, std::stop_token stop = {}) const;
  // The same, calling `tick` while the reply head has not arrived.
  HttpResult<Response> send(Request request, std::stop_token stop, const WaitTick& tick) const;

  const HttpClientConfig& config() const;
  // Idle pooled connections now (for tests and diagnostics).
  std::size_t idle_connections() const;

 private:
  explicit HttpClient(std::shared_ptr<detail::ClientCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::ClientCore> core_;
};

}  // namespace lanternwick::api

#pragma once
// FakeService: a loopback HTTP or HTTPS service for the tests (cpp-httplib on port 0).
//
// Routing is a table of handlers keyed by method and path pattern. A pattern is a path whose
// segments are literal, "{name}" (any one segment, captured into FakeRequest::params) or a final
// "*" (the rest of the path). Each route also has a FIFO of scripted replies: a request takes the
// next scripted reply of its route when there is one, else the route's handler answers; a request
// that matches nothing gets 404. A HEAD request that has no HEAD route falls back to the GET route
// (its body is not sent). A Range header reaches the route untouched: nothing cuts a reply to it
// unless the route does.
//
// Fault injection, per reply: a delay before the head, a stall held until release_stalled(),
// a declared Content-Length other than the body's size, a connection dropped after some body
// bytes, a stall in the middle of the body. refused_url() gives an address where nothing listens.
//
// Every request is recorded (method, raw path, query, headers, body) before its reply is chosen,
// so tests can assert what was sent and wait for a request to arrive.
//
// Thread-safe: handlers run on the service's worker threads; the test thread may route, script,
// read the log and release stalls at any time. Destroying the service releases every stall, stops
// the listener and joins its threads.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace lanternwick::testing {

class TestCertificate;

struct FakeRequest {
  std::string method;
  std::string path;   // raw (still percent-encoded), without the query
  std::string query;  // raw, without the '?'
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::map<std::string, std::string> params;  // the {name} segments of the matched pattern
  int remote_port = 0;  // the client's port: equal for requests on the same connection

  // The first value of the header `name` (ASCII case ignored).
  std::optional<std::string> header(std::string_view name) const;
};

struct FakeReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string content_type = "application/json";

  // Faults.
  std::chrono::milliseconds delay{0};  // before the head is sent
  bool stall = false;                  // hold the head until release_stalled() or shutdown
  // Content-Length to announce instead of body.size(); when larger, the body is sent and the
  // connection is dropped short of the announced length.
  std::optional<std::size_t> declared_length;
  std::optional<std::size_t> cut_after;    // drop the connection after this many body bytes
  std::optional<std::size_t> stall_after;  // after this many body bytes, hold until released
  bool chunked = false;                    // send the body chunked, without a length

  static FakeReply json(int status, std::string body);
  static FakeReply text(int status, std::string body);
  static FakeReply empty(int status);
};

using FakeHandler = std::function<FakeReply(const FakeRequest&)>;

class FakeService {
 public:
  struct Options {
    bool tls = false;
    std::string host = "127.0.0.1";  // the address to listen on
    // Tried first when set (the demo's stable port); any free port when it is taken.
    int preferred_port = 0;
    // The certificate of a TLS service; a fresh self-signed one when empty.
    std::shared_ptr<TestCertificate> certificate = nullptr;
    // Set: a request whose head or body sends nothing for this long is answered 400 and its
    // connection closed, as a server's read timeout does (the library's default of 5 s otherwise).
    std::optional<std::chrono::milliseconds> body_read_timeout = std::nullopt;
  };

  FakeService();
  explicit FakeService(Options options);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // False when the listener could not be bound (the tests that need it then skip).
  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://...": no trailing slash.
  std::string origin() const;
  // The origin with `host_name` in place of the listening address (e.g. "localhost").
  std::string origin_as(std::string_view host_name) const;
  std::string url(std::string_view path) const { return origin() + std::string(path); }
  const std::shared_ptr<TestCertificate>& certificate() const { return certificate_; }

  void route(std::string_view method, std::string_view pattern, FakeHandler handler);
  // The handler of the route (empty when none), for wrapping it.
  FakeHandler handler(std::string_view method, std::string_view pattern);
  void script(std::string_view method, std::string_view pattern, FakeReply reply);

  std::vector<FakeRequest> requests() const;
  std::size_t request_count() const;
  // Waits until at least `n` requests arrived; false when `timeout` passed first.
  bool wait_for_requests(std::size_t n,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  // Waits until at least `n` replies are held by a stall now (so that a release reaches them);
  // false when `timeout` passed first.
  bool wait_for_stalled(std::size_t n,
                        std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  // Lets every stalled reply go on (those stalled later are held again).
  void release_stalled();

  // An http URL on this computer where nothing listens.
  static std::string refused_url(std::string_view path = "/");

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    FakeHandler handler;
    std::deque<FakeReply> scripted;
  };
  Route& route_locked(std::string_view method, std::string_view pattern);
  FakeReply answer(FakeRequest& request);
  // Waits until released or shut down; false when shutting down.
  bool hold();
  bool pause_for(std::chrono::milliseconds delay);

  Options options_;
  std::shared_ptr<TestCertificate> certificate_;
  std::unique_ptr<httplib::Server> server_;
  std::thread listener_;
  std::atomic<bool> listener_done_{false};
  int port_ = -1;

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<std::unique_ptr<Route>> routes_;  // guarded by mutex_
  std::vector<FakeRequest> log_;                // guarded by mutex_
  std::uint64_t release_generation_ = 0;        // guarded by mutex_
  std::size_t stalled_ = 0;                     // guarded by mutex_; replies held now
  bool shutting_down_ = false;                  // guarded by mutex_
};

}  // namespace lanternwick::testing

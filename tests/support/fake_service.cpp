/*
 * Runs a real HTTP or HTTPS listener whose replies, good or broken, are chosen by tests. A library
 * worker turns an incoming request into a FakeRequest, answer() logs it and picks a scripted reply
 * or a handler's, and the worker then applies any delay, stall, chunking or cut. Routes, log and
 * stall counters share mutex_, and one condition variable signals arrivals, stalls, releases and
 * shutdown. The destructor must free held workers before it joins the listener.
 */
#include "tests/support/fake_service.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "tests/support/test_certificate.h"

namespace lanternwick::testing {
namespace {

bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts keep a negative char out of std::tolower, where it would be undefined.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// One leading slash is dropped and empty segments are kept: "/a/b/" gives "a", "b", "" and "/"
// gives a single empty segment.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> segments;
  if (path.starts_with('/')) path.remove_prefix(1);
  while (true) {
    const auto slash = path.find('/');
    segments.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

// Captures are collected aside and handed over only on a match, so a route that fails halfway
// leaves params untouched for the next one tried.
bool match(const std::vector<std::string>& pattern, const std::vector<std::string>& path,
           std::map<std::string, std::string>& params) {
  std::map<std::string, std::string> captured;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const std::string& want = pattern[i];
    if (want == "*" && i + 1 == pattern.size()) {
      params = std::move(captured);
      return true;
    }
    if (i >= path.size()) return false;
    if (want.size() > 2 && want.front() == '{' && want.back() == '}') {
      if (path[i].empty()) return false;
      captured[want.substr(1, want.size() - 2)] = path[i];
    } else if (want != path[i]) {
      return false;
    }
  }
  if (pattern.size() != path.size()) return false;
  params = std::move(captured);
  return true;
}

}  // namespace

std::optional<std::string> FakeRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ascii_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

FakeReply FakeReply::json(int status, std::string body) {
  FakeReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

FakeReply FakeReply::text(int status, std::string body) {
  FakeReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.content_type = "text/plain";
  return reply;
}

FakeReply FakeReply::empty(int status) {
  FakeReply reply;
  reply.status = status;
  // With neither body nor type, the request handler below sets no content, hence no Content-Type
  // header.
  reply.content_type.clear();
  return reply;
}

FakeService::FakeService() : FakeService(Options{}) {}

FakeService::FakeService(Options options) : options_(std::move(options)) {
  if (options_.tls) {
    certificate_ = options_.certificate ? options_.certificate : TestCertificate::generate();
    server_ = std::make_unique<httplib::SSLServer>(certificate_->certificate(), certificate_->key());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // Pooled client connections each hold a worker while idle, and stalled replies hold theirs.
  server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
  server_->set_keep_alive_max_count(std::numeric_limits<std::size_t>::max());
  server_->set_tcp_nodelay(true);
  if (options_.body_read_timeout) server_->set_read_timeout(*options_.body_read_timeout);
  auto handle = [this](const httplib::Request& in, httplib::Response& out) {
    // Routes answer Range requests themselves (or ignore them); the library would otherwise cut
    // every reply body to the range, whatever status the route chose.
    const_cast<httplib::Request&>(in).ranges.clear();
    FakeRequest request;
    request.method = in.method;
    // The library percent-decodes path but not target. Working from target keeps "/a%2Fb?x=1" as
    // path "/a%2Fb" and query "x=1", so the encoded slash doesn't split a segment.
    const std::string& target = in.target.empty() ? in.path : in.target;
    const auto question = target.find('?');
    request.path = target.substr(0, question);
    if (question != std::string::npos) request.query = target.substr(question + 1);
    for (const auto& [key, value] : in.headers) request.headers.emplace_back(key, value);
    request.body = in.body;
    request.remote_port = in.remote_port;

    FakeReply reply = answer(request);
    // Both waits return false only on shutdown, and the reply is then abandoned.
    if (reply.delay.count() > 0 && !pause_for(reply.delay)) return;
    if (reply.stall && !hold()) return;

    out.status = reply.status;
    for (const auto& [key, value] : reply.headers) out.set_header(key, value);
    // These three faults apply only to replies with a length; chunked is tested first and ignores
    // them.
    const bool faulty = reply.declared_length || reply.cut_after || reply.stall_after;
    if (reply.chunked) {
      // The provider runs after this handler has returned, so it must own the body through a
      // shared pointer.
      auto body = std::make_shared<std::string>(std::move(reply.body));
      out.set_chunked_content_provider(
          reply.content_type, [body](std::size_t offset, httplib::DataSink& sink) {
            if (offset < body->size()) {
              sink.write(body->data() + offset, body->size() - offset);
            } else {
              sink.done();
            }
            return true;
          });
    } else if (!faulty) {
      if (!reply.body.empty() || !reply.content_type.empty()) {
        out.set_content(reply.body, reply.content_type);
      }
    } else {
      auto shared = std::make_shared<FakeReply>(std::move(reply));
      // With a 10-byte body and cut_after 4, 10 is announced, limit is 4, and the provider returns
      // false after 4 bytes, which drops the connection.
      const std::size_t declared = shared->declared_length.value_or(shared->body.size());
      out.set_content_provider(
          declared, shared->content_type,
          [this, shared, declared](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            const std::string& body = shared->body;
            const std::size_t limit = std::min(body.size(), shared->cut_after.value_or(body.size()));
            std::size_t at = offset;
            // With stall_after 3, bytes 0 to 2 go out, the worker waits in hold(), then sending
            // resumes at 3. A smaller cut_after moves the stall to the cut.
            if (shared->stall_after && at < *shared->stall_after) {
              const std::size_t first = std::min(*shared->stall_after, limit);
              if (first > at && !sink.write(body.data() + at, first - at)) return false;
              at = first;
              if (!hold()) return false;
            }
            if (at < limit && !sink.write(body.data() + at, limit - at)) return false;
            // Short of the declared length: drop the connection.
            return limit >= declared;
          });
    }
  };
  // The library sends HEAD requests to the Get handlers too, with method still "HEAD"; answer()
  // relies on that for its fallback.
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  server_->Put(".*", handle);
  server_->Patch(".*", handle);
  server_->Delete(".*", handle);
  server_->Options(".*", handle);

  port_ = -1;
  if (options_.preferred_port > 0 && server_->bind_to_port(options_.host, options_.preferred_port)) {
    port_ = options_.preferred_port;
  }
  if (port_ <= 0) port_ = server_->bind_to_any_port(options_.host);
  if (port_ > 0) {
    listener_ = std::thread([this] {
      server_->listen_after_bind();
      // Set when listening ends, so the loop below can't spin forever if it fails at once.
      listener_done_ = true;
    });
    // stop() is a no-op until the accept loop runs, so the service is not handed out before.
    while (!server_->is_running() && !listener_done_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

FakeService::~FakeService() {
  {
    // Setting the flag under the mutex keeps a worker from testing it, missing the notify and then
    // sleeping.
    std::lock_guard lock(mutex_);
    shutting_down_ = true;
  }
  cv_.notify_all();
  // Held workers are woken first: listening ends only after the library's pool has joined them, so
  // the join below would otherwise hang.
  server_->stop();
  if (listener_.joinable()) listener_.join();
}

std::string FakeService::origin() const {
  const std::string& host = options_.host;
  // A colon marks an IPv6 address, which a URL needs in brackets: "::1" becomes "[::1]".
  const bool v6 = host.find(':') != std::string::npos;
  return origin_as(v6 ? "[" + host + "]" : host);
}

std::string FakeService::origin_as(std::string_view host_name) const {
  return std::string(options_.tls ? "https://" : "http://") + std::string(host_name) + ":" +
         std::to_string(port_);
}

// The caller must hold mutex_. Finds the route by method and pattern text, or appends one without
// a handler, so "/a/{x}" and "/a/{y}" are separate routes. Order matters: answer() takes the first
// that matches.
FakeService::Route& FakeService::route_locked(std::string_view method, std::string_view pattern) {
  const auto segments = split_path(pattern);
  for (auto& route : routes_) {
    if (route->method == method && route->segments == segments) return *route;
  }
  routes_.push_back(std::make_unique<Route>(Route{std::string(method), segments, nullptr, {}}));
  return *routes_.back();
}

void FakeService::route(std::string_view method, std::string_view pattern, FakeHandler handler) {
  std::lock_guard lock(mutex_);
  route_locked(method, pattern).handler = std::move(handler);
}

FakeHandler FakeService::handler(std::string_view method, std::string_view pattern) {
  std::lock_guard lock(mutex_);
  return route_locked(method, pattern).handler;
}

void FakeService::script(std::string_view method, std::string_view pattern, FakeReply reply) {
  std::lock_guard lock(mutex_);
  route_locked(method, pattern).scripted.push_back(std::move(reply));
}

FakeReply FakeService::answer(FakeRequest& request) {
  const auto segments = split_path(request.path);
  FakeHandler handler;
  {
    std::lock_guard lock(mutex_);
    Route* chosen = nullptr;
    for (const std::string& method :
         {request.method, std::string(request.method == "HEAD" ? "GET" : "")}) {
      for (auto& route : routes_) {
        if (route->method == method && match(route->segments, segments, request.params)) {
          chosen = route.get();
          break;
        }
      }
      if (chosen != nullptr) break;
    }
    // Logged after matching, so the copy holds params, and under the same lock as the scripted
    // queue, so parallel requests take a route's scripted replies in log order.
    log_.push_back(request);
    cv_.notify_all();
    if (chosen == nullptr) return FakeReply::empty(404);
    if (!chosen->scripted.empty()) {
      FakeReply reply = std::move(chosen->scripted.front());
      chosen->scripted.pop_front();
      return reply;
    }
    // The handler is copied and called without the lock, so it may use this service itself and a
    // slow one doesn't block other requests.
    handler = chosen->handler;
  }
  if (!handler) return FakeReply::empty(404);
  return handler(request);
}

bool FakeService::hold() {
  std::unique_lock lock(mutex_);
  // A counter rather than a flag: a reply that stalls at generation 3 leaves once the count
  // reaches 4, while one that stalls after that release waits for 5.
  const auto generation = release_generation_;
  ++stalled_;
  cv_.notify_all();  // wakes wait_for_stalled
  cv_.wait(lock, [&] { return shutting_down_ || release_generation_ != generation; });
  --stalled_;
  return !shutting_down_;
}

bool FakeService::wait_for_stalled(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return stalled_ >= n; });
}

// Only shutdown ends the wait early; release_stalled() wakes it, but the condition sends it back
// to sleep. True means the full delay passed.
bool FakeService::pause_for(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  return !cv_.wait_for(lock, delay, [&] { return shutting_down_; });
}

void FakeService::release_stalled() {
  {
    std::lock_guard lock(mutex_);
    ++release_generation_;
  }
  cv_.notify_all();
}

std::vector<FakeRequest> FakeService::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::size_t FakeService::request_count() const {
  std::lock_guard lock(mutex_);
  return log_.size();
}

// Counts from the service's start, not from this call: with 3 requests logged, waiting for 3
// returns at once.
bool FakeService::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return log_.size() >= n; });
}

std::string FakeService::refused_url(std::string_view path) {
  // Bind a port, then close it without listening: connecting to it is refused until someone else
  // happens to take the same port, which the kernel avoids for recently freed ones.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname() then tells which port it took.
  address.sin_port = 0;
  int port = 9;  // discard: closed on any sane test machine
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    socklen_t length = sizeof(address);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port = ntohs(address.sin_port);
    }
  }
  if (fd >= 0) ::close(fd);
  return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

}  // namespace lanternwick::testing

// cpp-httplib comes as a prebuilt, uninstrumented library: ThreadSanitizer sees its memcpy and
// memcmp calls but not the synchronisation around them, and reports races between its own worker
// threads. Reports raised inside the library's own calls are silenced; our handlers run in
// instrumented code and stay checked. Only a ThreadSanitizer build looks this hook up.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libcpp-httplib.so\n";
}

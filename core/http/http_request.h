#pragma once
// What the HTTP transport is given: a request, complete and owned (method, absolute URL, headers,
// optional body, optional time limit).
//
// A request is a plain value; build it on any thread and hand it to HttpClient::send, which takes
// it over. A streamed body (BodySource) is read on the thread that drives the request, and only
// while that request runs.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error/error.h"

namespace lanternwick::api {

enum class Method { kGet, kHead, kPost, kPut, kPatch, kDelete, kOptions };

// "GET", "HEAD", ...
std::string_view method_name(Method method);

struct Header {
  std::string name;
  std::string value;
};
using Headers = std::vector<Header>;

// The first value of `name` (compared without regard to ASCII case), or nullopt.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

// A request body produced piece by piece (a file, a part of a file). read() fills the buffer it is
// given (curl's own send buffer) and answers how many bytes it wrote; 0 means the end. An error ends
// the request and comes back to the caller as the request's error cause.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual Result<std::size_t> read(std::span<char> buffer) = 0;
  // Starts again from the first byte. Needed only when the transport must resend the body (a
  // pooled connection that turned out dead); answering false fails the request instead.
  virtual bool rewind() { return false; }
};

struct StreamedBody {
  std::shared_ptr<BodySource> source;
  // Sent as Content-Length; without it the body goes chunked (HTTP/1.1).
  std::optional<std::uint64_t> length;
};

// No body, the bytes of a body held in memory, or a streamed body.
using RequestBody = std::variant<std::monostate, std::string, StreamedBody>;

struct Request {
  Method method = Method::kGet;
  std::string url;  // absolute http or https URL
  Headers headers;
  RequestBody body;
  // Limit for the whole exchange, from send() until the reply body is read to its end. None: the
  // request runs until it completes, fails or is cancelled.
  std::optional<std::chrono::milliseconds> timeout;

  Request& header(std::string name, std::string value) {
    headers.push_back({std::move(name), std::move(value)});
    return *this;
  }
};

}  // namespace lanternwick::api

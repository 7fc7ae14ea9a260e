#pragma once
// Which URLs the client accepts: the server origin it talks to and the signed object-storage URLs
// the service hands out.
//
// One rule for both: plain http only for this computer (the host texts "localhost", "127.0.0.1"
// and "[::1]"), https everywhere else. Every check answers the parsed URL or an invalid_input
// error whose message is fixed (the parser's failure class, or one of the texts below, the first
// failing check winning). Stateless; any thread may call.

#include <string_view>

#include "core/error/error.h"
#include "core/url/url.h"

namespace lanternwick::url {

// True when the URL has a host whose text, ASCII case ignored, is "localhost", "127.0.0.1" or
// "[::1]". Only the text is compared: no name lookup, no other loopback address, no trailing dot.
// Since hosts are normalised, "http://127.1/" and "http://[0:0::1]/" are local too.
bool is_local_host(const Url& url);

// The server origin, checked in this order:
//   the text parses as an absolute URL                  else the parser's failure class;
//   https, or http with a local host                    else "Server URLs require HTTPS outside
//                                                       this computer" / "unsupported server
//                                                       scheme '<scheme>'";
//   it has a host                                       else "Server URL must include a host";
//   no user name, no password                           else "Server URL cannot include
//                                                       credentials";
//   path exactly "/", no query, no fragment (an empty   else "Server URL must be a root origin".
//   "?" or "#" counts)
Result<Url> validate_server_url(std::string_view text);

// A signed transfer URL, checked in this order:
//   the text parses as an absolute URL                  else the parser's failure class;
//   https, or http with a local host                    else "Transfer URLs require HTTPS outside
//                                                       this computer" / "unsupported transfer
//                                                       URL scheme '<scheme>'";
//   a host, no user name, no password                   else "Transfer URL must have a host and
//                                                       cannot include credentials";
//   no fragment                                         else "Transfer URL cannot include a
//                                                       fragment".
// Path and query are free: the signature travels in the query.
Result<Url> validate_transfer_url(std::string_view text);

// The validated server origin. It can only be made from a text that passes validate_server_url,
// so every value holds a root origin; a new origin replaces a value whole.
class BackendSettings {
 public:
  static Result<BackendSettings> from_server_url(std::string_view text);

  const Url& server_url() const noexcept { return server_url_; }
  // The origin as text ("https://example.com", "http://localhost:8080"): no trailing slash, the
  // port only when it is not the scheme's default.
  std::string server_origin() const { return server_url_.origin(); }

  friend bool operator==(const BackendSettings&, const BackendSettings&) = default;

 private:
  explicit BackendSettings(Url server_url) : server_url_(std::move(server_url)) {}

  Url server_url_;
};

}  // namespace lanternwick::url

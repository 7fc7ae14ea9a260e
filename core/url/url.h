#pragma once
// Url: a parsed URL by the URL Standard (WHATWG), as this system meets it.
//
// The special schemes (http, https, ws, wss, ftp, file) are parsed in full: scheme and domain
// lower-cased, the scheme's default port dropped, an empty path written "/", dot segments removed,
// IPv4 shorthand ("127.1") and IPv6 compression ("[::1]") normalised, international domains turned
// into their ASCII form. Other schemes ("quarrytide:", and "localhost:8080", whose scheme is
// "localhost") keep an opaque host and path as the standard reads them.
//
// A Url is a plain value: copyable, immutable once parsed, safe to share between threads. Parsing
// and joining keep no state; any thread may call them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/url/host.h"

namespace lanternwick::url {

class Url {
 public:
  // Parses `input` as an absolute URL. A failure is an invalid_input error whose message is the
  // failure class ("relative URL without a base", "invalid port number", ...; see url_error.h).
  static Result<Url> parse(std::string_view input);
  // Parses `input` as a reference resolved against `base` (a path, a query, a fragment, a
  // scheme-relative "//host/..." or a whole URL).
  static Result<Url> parse(std::string_view input, const Url& base);
  // parse(reference, *this).
  Result<Url> join(std::string_view reference) const { return parse(reference, *this); }

  // The scheme, lower-case, without ":".
  const std::string& scheme() const noexcept { return scheme_; }
  // Whether the scheme is one of the special ones (http, https, ws, wss, ftp, file).
  bool is_special() const noexcept;
  // User name and password, percent-encoded; empty when absent.
  const std::string& username() const noexcept { return username_; }
  const std::string& password() const noexcept { return password_; }
  // The host; absent for URLs such as "mailto:x" or "localhost:8080".
  const std::optional<Host>& host() const noexcept { return host_; }
  // The host as written in the URL ("example.com", "127.0.0.1", "[::1]"); empty when absent.
  std::string host_text() const { return host_ ? host_->text() : std::string(); }
  // The port, absent when none was given or when it was the scheme's default.
  std::optional<std::uint16_t> port() const noexcept { return port_; }
  // The path as written in the URL: "/a/b" for a hierarchical path, the text itself when opaque.
  std::string path() const;
  bool has_opaque_path() const noexcept { return opaque_path_.has_value(); }
  // Query and fragment without "?" and "#"; present but empty for "https://h/?" and "https://h/#".
  const std::optional<std::string>& query() const noexcept { return query_; }
  const std::optional<std::string>& fragment() const noexcept { return fragment_; }

  // The URL's serialisation: the canonical text that parses back to the same URL.
  std::string href() const;
  // The ASCII serialisation of the URL's origin: "https://example.com", "http://localhost:8080"
  // (port only when not the default, no trailing slash), or "null" for an opaque origin.
  std::string origin() const;

  friend bool operator==(const Url&, const Url&) = default;

 private:
  friend class UrlParser;
  Url() = default;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<Host> host_;
  std::optional<std::uint16_t> port_;
  std::optional<std::string> opaque_path_;  // set for a URL whose path is opaque
  std::vector<std::string> path_;           // the segments of a hierarchical path
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The default port of a special scheme (80 for http, 443 for https...), none for other schemes.
std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept;
// Whether a lower-case scheme is special.
bool is_special_scheme(std::string_view scheme) noexcept;

}  // namespace lanternwick::url

/*
 * Turns a parsed Url back into text and answers questions about its scheme. The scheme lookups
 * walk one small table; the parser uses the same lookups, so both agree on what is special and
 * which port is a default. href() builds on path(), and origin() parses the path of a blob URL
 * again. Nothing here normalises: fields are written out as the parser stored them.
 */
#include "core/url/url.h"

#include <array>

namespace lanternwick::url {
namespace {

struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> port;
};

constexpr std::array<SpecialScheme, 6> kSpecialSchemes{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

}  // namespace

// "file" is special yet has no port, so an empty answer does not mean an unknown scheme;
// is_special_scheme() tells the two apart.
std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept {
  for (const SpecialScheme& s : kSpecialSchemes) {
    if (s.name == scheme) return s.port;
  }
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) noexcept {
  for (const SpecialScheme& s : kSpecialSchemes) {
    if (s.name == scheme) return true;
  }
  return false;
}

bool Url::is_special() const noexcept { return is_special_scheme(scheme_); }

std::string Url::path() const {
  if (opaque_path_) return *opaque_path_;
  std::string out;
  // Each segment brings its own leading slash: the segments "a" and "" give "/a/", and no segments
  // give an empty string.
  for (const std::string& segment : path_) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out.push_back('@');
    }
    out += host_->text();
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_.front().empty()) {
    // Without "/." a path starting "//" would read back as a host.
    out += "/.";
  }
  out += path();
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL carries the origin of the URL it was made from, when that one is http(s).
    const auto inner = Url::parse(path());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (!is_special() || scheme_ == "file" || !host_) return "null";
  std::string out = scheme_ + "://" + host_->text();
  if (port_) {
    out += ':';
    out += std::to_string(*port_);
  }
  return out;
}

}  // namespace lanternwick::url

#pragma once
// Hosts of URLs: parsing and serialisation of domains, IPv4 and IPv6 addresses, opaque hosts (the
// hosts of non-special schemes) and the empty host, by the URL Standard's host parser.
//
// International domain names go through UTS #46 processing (libidn2, non-transitional); an ASCII
// domain without an "xn--" label is only lower-cased. Stateless; any thread may call.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/url/url_error.h"

namespace lanternwick::url {

enum class HostKind : std::uint8_t { kDomain, kIpv4, kIpv6, kOpaque, kEmpty };

class Host {
 public:
  static Host domain(std::string ascii_domain) {
    return {HostKind::kDomain, std::move(ascii_domain)};
  }
  static Host opaque(std::string encoded) { return {HostKind::kOpaque, std::move(encoded)}; }
  static Host ipv4(std::uint32_t address);
  static Host ipv6(const std::array<std::uint16_t, 8>& pieces);
  static Host empty() { return {HostKind::kEmpty, {}}; }

  HostKind kind() const noexcept { return kind_; }
  // The host as a URL writes it: a domain (lower-case ASCII) or an opaque host as held, an IPv4
  // address in dotted decimal, an IPv6 address compressed in brackets ("[::1]"), the empty host as
  // the empty text.
  const std::string& text() const noexcept { return text_; }

  friend bool operator==(const Host&, const Host&) = default;

 private:
  Host(HostKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  HostKind kind_;
  std::string text_;
};

// Parses the host part of a URL (the bytes between the authority's "@" and its port or path).
// `is_opaque` is true for the non-special schemes, whose names are kept percent-encoded as written
// instead of being read as domains or IPv4 addresses. `input` must not be empty unless opaque.
std::expected<Host, UrlError> parse_host(std::string_view input, bool is_opaque);

}  // namespace lanternwick::url

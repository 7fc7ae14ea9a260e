#pragma once
// The failure classes of URL parsing, each with its fixed description. The descriptions are the
// whole message of the invalid_input error that Url::parse answers, and callers show them as they
// are ("invalid input: empty host").

#include <cstdint>
#include <string_view>

namespace lanternwick::url {

enum class UrlError : std::uint8_t {
  kEmptyHost,
  kIdnaError,
  kInvalidPort,
  kInvalidIpv4Address,
  kInvalidIpv6Address,
  kInvalidDomainCharacter,
  kRelativeUrlWithoutBase,
  kRelativeUrlWithCannotBeABaseBase,
  kOverflow,
  kInvalidUtf8,
};

constexpr std::string_view url_error_text(UrlError error) noexcept {
  switch (error) {
    case UrlError::kEmptyHost:
      return "empty host";
    case UrlError::kIdnaError:
      return "invalid international domain name";
    case UrlError::kInvalidPort:
      return "invalid port number";
    case UrlError::kInvalidIpv4Address:
      return "invalid IPv4 address";
    case UrlError::kInvalidIpv6Address:
      return "invalid IPv6 address";
    case UrlError::kInvalidDomainCharacter:
      return "invalid domain character";
    case UrlError::kRelativeUrlWithoutBase:
      return "relative URL without a base";
    case UrlError::kRelativeUrlWithCannotBeABaseBase:
      return "relative URL with a cannot-be-a-base base";
    case UrlError::kOverflow:
      return "URLs more than 4 GB are not supported";
    case UrlError::kInvalidUtf8:
      // Text inside the system is UTF-8; a URL that is not is refused rather than repaired.
      return "URL is not valid UTF-8";
  }
  return "invalid URL";
}

}  // namespace lanternwick::url

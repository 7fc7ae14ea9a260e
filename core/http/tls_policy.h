#pragma once
// The one exception to certificate verification: a developer running the service on this computer
// with a self-signed certificate.
//
// The variable VAZUZOZOZE_ZADA_INSECURE_TLS is read once, when the service client is built, and
// only turns verification off for connections to this computer, and only when the server origin
// itself is a local https origin. Every other host (object storage included) is always verified.

#include <optional>
#include <string>
#include <string_view>

namespace lanternwick::api {

inline constexpr std::string_view kInsecureTlsVariable = "VAZUZOZOZE_ZADA_INSECURE_TLS";

// True for "true" or "yes" in any ASCII letter case, or exactly "1". Anything else, an absent value
// included, is false ("on", "y", " true", "01", "2"...). A value that is not valid UTF-8 can never
// equal one of the three accepted texts, so it is false as well.
bool insecure_tls_flag(std::optional<std::string_view> value);

// The variable's current value in the process environment, or nullopt when unset.
std::optional<std::string> read_insecure_tls_variable();

// True when `host` (a URL's host text, IPv6 in brackets) is "localhost", "127.0.0.1" or "[::1]",
// ASCII letters compared without regard to case. Only the text counts: no name lookup, no other
// loopback address, no trailing dot.
bool is_local_host_name(std::string_view host);

}  // namespace lanternwick::api

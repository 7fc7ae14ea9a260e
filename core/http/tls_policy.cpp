/*
 * Decides from plain text alone whether the insecure-TLS switch is on and whether a host names
 * this computer.
 */
#include "core/http/tls_policy.h"

#include <cstdlib>
#include <string>

#include "core/text/ascii.h"

namespace lanternwick::api {
namespace {

}  // namespace

bool insecure_tls_flag(std::optional<std::string_view> value) {
  if (!value) return false;
  return *value == "1" || text::ascii_iequals(*value, "true") ||
         text::ascii_iequals(*value, "yes");
}

std::optional<std::string> read_insecure_tls_variable() {
  // The temporary string supplies the terminating null that getenv needs and a string_view does
  // not promise.
  const char* value = std::getenv(std::string(kInsecureTlsVariable).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool is_local_host_name(std::string_view host) {
  return text::ascii_iequals(host, "localhost") || host == "127.0.0.1" || host == "[::1]";
}

}  // namespace lanternwick::api

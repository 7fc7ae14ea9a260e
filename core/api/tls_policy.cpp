/*
 * Reads the environment switch for insecure TLS and recognises local host names, ignoring case for
 * ASCII letters only.
 */
#include "core/api/tls_policy.h"

#include <cstdlib>
#include <string>

namespace lanternwick::api {
namespace {

bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
  // Equal lengths keep b[i] in range below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// The value is not trimmed, so "YES" is true but " yes", "on" and an empty value are false.
bool insecure_tls_flag(std::optional<std::string_view> value) {
  if (!value) return false;
  return *value == "1" || equals_ascii_ignoring_case(*value, "true") ||
         equals_ascii_ignoring_case(*value, "yes");
}

std::optional<std::string> read_insecure_tls_variable() {
  const char* value = std::getenv(std::string(kInsecureTlsVariable).c_str());
  if (value == nullptr) return std::nullopt;
  // Copied because later changes to the environment may invalidate the pointer.
  return std::string(value);
}

bool is_local_host_name(std::string_view host) {
  // Expects a bare host: "localhost:8080" and an unbracketed "::1" do not match.
  return equals_ascii_ignoring_case(host, "localhost") || host == "127.0.0.1" || host == "[::1]";
}

}  // namespace lanternwick::api

/*
 * Decides which URLs the program accepts as a server or as a transfer target. Both validators
 * parse the text, pass parser errors on unchanged, and share one scheme rule: https anywhere, http
 * only to this computer. They then differ in shape, as a server must be a bare origin while a
 * transfer URL may carry a path and a query.
 */
#include "core/url/policy.h"

#include <string>

#include "core/url/percent_encode.h"

namespace lanternwick::url {
namespace {

// What the scheme check of both policies decides; the texts differ between them.
enum class SchemeVerdict { kAccepted, kPlainHttpNotLocal, kUnsupported };

SchemeVerdict check_scheme(const Url& url) {
  if (url.scheme() == "https") return SchemeVerdict::kAccepted;
  if (url.scheme() == "http") {
    return is_local_host(url) ? SchemeVerdict::kAccepted : SchemeVerdict::kPlainHttpNotLocal;
  }
  return SchemeVerdict::kUnsupported;
}

std::unexpected<CoreError> refuse(std::string message) {
  return fail(CoreError::invalid_input(std::move(message)));
}

}  // namespace

bool is_local_host(const Url& url) {
  if (!url.host()) return false;
  const std::string host = ascii_lowercase(url.host()->text());
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

Result<Url> validate_server_url(std::string_view text) {
  Result<Url> url = Url::parse(text);
  if (!url) return url;
  // There is no default case: a new verdict without a case in both validators would fall through
  // as accepted.
  switch (check_scheme(*url)) {
    case SchemeVerdict::kAccepted:
      break;
    case SchemeVerdict::kPlainHttpNotLocal:
      return refuse("Server URLs require HTTPS outside this computer");
    case SchemeVerdict::kUnsupported:
      return refuse("unsupported server scheme '" + url->scheme() + "'");
  }
  if (!url->host()) return refuse("Server URL must include a host");
  if (!url->username().empty() || !url->password().empty()) {
    return refuse("Server URL cannot include credentials");
  }
  if (url->path() != "/" || url->query() || url->fragment()) {
    return refuse("Server URL must be a root origin");
  }
  return url;
}

Result<Url> validate_transfer_url(std::string_view text) {
  Result<Url> url = Url::parse(text);
  if (!url) return url;
  switch (check_scheme(*url)) {
    case SchemeVerdict::kAccepted:
      break;
    case SchemeVerdict::kPlainHttpNotLocal:
      return refuse("Transfer URLs require HTTPS outside this computer");
    case SchemeVerdict::kUnsupported:
      return refuse("unsupported transfer URL scheme '" + url->scheme() + "'");
  }
  if (!url->host() || !url->username().empty() || !url->password().empty()) {
    return refuse("Transfer URL must have a host and cannot include credentials");
  }
  if (url->fragment()) return refuse("Transfer URL cannot include a fragment");
  return url;
}

// Builds the settings only from a URL that validate_server_url accepted.
Result<BackendSettings> BackendSettings::from_server_url(std::string_view text) {
  Result<Url> url = validate_server_url(text);
  if (!url) return fail(url.error());
  return BackendSettings(std::move(*url));
}

}  // namespace lanternwick::url

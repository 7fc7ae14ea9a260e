/*
 * Builds service paths by plain concatenation, encoding only the identifier; the text around it
 * goes in unchanged, so callers must pass it as valid path text.
 */
#include "core/api/endpoint_paths.h"

#include "core/url/encoders.h"

namespace lanternwick::api::detail {

std::string api_path(std::string_view path) {
  std::string out(kApiPrefix);
  out += path;
  return out;
}

Result<std::string> api_path_with_id(std::string_view before, std::string_view id,
                                     std::string_view after) {
  auto segment = url::encode_path_segment(id);
  if (!segment) return fail(segment.error());
  std::string out = api_path(before);
  out += *segment;
  out += after;
  return out;
}

}  // namespace lanternwick::api::detail

#pragma once
// How the endpoint operations write their service paths. Internal to the ApiClient's endpoint
// files.
//
// Every path starts with kApiPrefix. An identifier goes in as exactly one percent-encoded path
// segment (url::encode_path_segment), so that it can neither add, remove or replace a segment nor
// start a query or fragment; an empty identifier, "." and ".." are refused with invalid_input.

#include <string>
#include <string_view>

#include "core/error/error.h"

namespace lanternwick::api::detail {

inline constexpr std::string_view kApiPrefix = "/api/desktop-transfer/v1/";

// kApiPrefix + `path`.
std::string api_path(std::string_view path);

// kApiPrefix + `before` + the encoded `id` + `after`: ("rooms/", "a/b", "/files") gives
// "/api/desktop-transfer/v1/rooms/a%2Fb/files".
Result<std::string> api_path_with_id(std::string_view before, std::string_view id,
                                     std::string_view after);

}  // namespace lanternwick::api::detail

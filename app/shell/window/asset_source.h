#pragma once
// What the application's URI scheme serves: a request path answered with a file's bytes and its
// Content-Type, or nothing (the scheme then answers 404). Every answer carries the
// content-security policy as a header (the scheme handler adds it).
//
// embedded_asset_source() serves the embedded front end, decompressing one entry per request.
// Tests hand the window a source of their own fixture pages. Sources are called on the main
// thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lanternwick::shell {

struct ServedFile {
  std::string body;
  std::string content_type;
};

using AssetSource = std::function<std::optional<ServedFile>(std::string_view path)>;

AssetSource embedded_asset_source();

}  // namespace lanternwick::shell

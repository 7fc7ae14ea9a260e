/*
 * Finds a front-end file by its request path in a table of Brotli-compressed assets, unpacks it
 * and names its content type by suffix. The entry that find_asset returns is what decompress_asset
 * takes. The script hashes for the pages are handed out from here too.
 */
#include "app/shell/window/embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

namespace lanternwick::shell {
namespace {

// The hash of the one script the shell adds to every page (kFreezePrototypeScript); a test
// checks it against the script's text.
constexpr std::array<std::string_view, 1> kGlobalScriptHashes = {
    "'sha256-j3+SPHVbQbq6j2KWUayvDqgbHPPvlag3R7hGn8+ktvI='"};

constexpr std::string_view kIndexPage = "/index.html";

struct ContentType {
  std::string_view extension;
  std::string_view type;
};
constexpr std::array<ContentType, 12> kContentTypes = {{
    {".html", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".webp", "image/webp"},
    {".woff2", "font/woff2"},
    {".txt", "text/plain"},
    {".wasm", "application/wasm"},
}};

}  // namespace

std::span<const std::string_view> global_script_hashes() noexcept { return kGlobalScriptHashes; }

std::span<const std::string_view> page_script_hashes(std::string_view) noexcept { return {}; }

const EmbeddedAsset* find_asset(std::string_view request_path) noexcept {
  if (request_path == "/" || request_path.empty()) request_path = kIndexPage;
  auto assets = embedded_assets();
  // The binary search needs the table in ascending order of path. It yields the first path not
  // less than the request, so a missing "/b.js" can land on "/c.js"; the equality check below
  // turns that into null.
  auto it = std::lower_bound(assets.begin(), assets.end(), request_path,
                             [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  if (it == assets.end() || it->path != request_path) return nullptr;
  return &*it;
}

std::string_view content_type_for(std::string_view path) noexcept {
  // Case-sensitive, and the first match wins. "/app.mjs" does not match ".js", as its last three
  // characters are "mjs".
  for (const auto& entry : kContentTypes) {
    if (path.ends_with(entry.extension)) return entry.type;
  }
  return "application/octet-stream";
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  // The recorded size fixes the buffer: longer output makes the decoder fail, shorter output is
  // caught by comparing `decoded`.
  std::string out(asset.size, '\0');
  std::size_t decoded = out.size();
  const auto status = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(),
                                              &decoded, reinterpret_cast<uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) {
    return std::unexpected(
        CoreError::unknown("embedded asset " + std::string(asset.path) + " does not decompress"));
  }
  return out;
}

}  // namespace lanternwick::shell

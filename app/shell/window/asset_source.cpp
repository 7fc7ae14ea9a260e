/*
 * Answers a request path by finding the embedded entry, decompressing it and pairing the bytes
 * with a content type; an unknown path and an unreadable entry both give nothing, but the
 * unreadable one is logged as well.
 */
#include "app/shell/window/asset_source.h"

#include "app/logging/logging.h"
#include "app/shell/window/embedded_assets.h"
#include "core/log/log.h"

namespace lanternwick::shell {

AssetSource embedded_asset_source() {
  return [](std::string_view path) -> std::optional<ServedFile> {
    const EmbeddedAsset* asset = find_asset(path);
    if (asset == nullptr) return std::nullopt;
    auto body = decompress_asset(*asset);
    if (!body) {
      log::error(app::kAppLogTarget, "embedded asset unreadable",
                 {{"path", asset->path}, {"error", body.error().display()}});
      return std::nullopt;
    }
    return ServedFile{std::move(*body), std::string(content_type_for(asset->path))};
  };
}

}  // namespace lanternwick::shell

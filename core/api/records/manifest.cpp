#include "core/api/records/manifest.h"

namespace lanternwick::api {

std::optional<std::string> next_page_cursor(const RoomManifestResponse& page) {
  // An empty cursor with hasMore set would ask for the first page again and loop forever.
  if (!page.has_more || !page.next_cursor || page.next_cursor->empty()) return std::nullopt;
  return *page.next_cursor;
}

}  // namespace lanternwick::api

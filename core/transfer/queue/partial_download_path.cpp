#include "core/transfer/queue/partial_download_path.h"

#include <string>

#include "core/text/utf8.h"

namespace lanternwick::transfer {

std::filesystem::path partial_download_path(const std::filesystem::path& destination,
                                            std::string_view transfer_id) {
  const auto last = destination.filename();
  std::string name = (last.empty() || last == "." || last == "..")
                         ? std::string("download")
                         : text::decode_utf8_lossy(last.native());
  name += '.';
  name += transfer_id;
  name += ".part";
  return destination.parent_path() / name;
}

}  // namespace lanternwick::transfer

#include "core/transfer/queue/partial_download_path.h"

#include <string>

#include "core/text/utf8.h"

namespace lanternwick::transfer {
namespace {

// The longest name a file system takes for one folder entry (ext4, xfs, btrfs, tmpfs).
constexpr std::size_t kNameMax = 255;
// What the resume manifest's temporary file adds to the part name: the longest derived name.
constexpr std::size_t kLongestSuffix = std::string_view(".ranges.json.tmp").size();

// `name` cut to at most `limit` bytes, at a character boundary (`name` is valid UTF-8).
std::string shortened(std::string name, std::size_t limit) {
  if (name.size() <= limit) return name;
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  name.resize(cut);
  return name;
}

}  // namespace

std::filesystem::path partial_download_path(const std::filesystem::path& destination,
                                            std::string_view transfer_id) {
  const auto last = destination.filename();
  std::string name = (last.empty() || last == "." || last == "..")
                         ? std::string("download")
                         : text::decode_utf8_lossy(last.native());
  // A long file name is cut so that the part file and its manifest's files still fit in one
  // folder entry; the transfer id keeps the shortened name apart from every other.
  const std::size_t own = 1 + transfer_id.size() + std::string_view(".part").size();
  if (own + kLongestSuffix < kNameMax) {
    name = shortened(std::move(name), kNameMax - own - kLongestSuffix);
  }
  name += '.';
  name += transfer_id;
  name += ".part";
  return destination.parent_path() / name;
}

}  // namespace lanternwick::transfer

#pragma once
// Where a download is written until it is complete and verified: the part file
// "{file name}.{transfer id}.part" in the destination's folder, whose name holds the transfer id so
// that two downloads never share one. The range-resume manifest of a ranged download sits beside it
// (range_resume::range_manifest_path). Pure; any thread.

#include <filesystem>
#include <string_view>

namespace lanternwick::transfer {

// The file name is the destination's last component (invalid UTF-8 replaced by U+FFFD), or
// "download" when the destination has none (it is empty, ends in a separator, or is "." or "..").
// `transfer_id` is the system's own id, used as it is. A file name too long for the part file and
// its manifest's files to fit in one folder entry of 255 bytes is cut (at a character boundary)
// to what fits: with a transfer id of 36 characters, the first 197 bytes.
std::filesystem::path partial_download_path(const std::filesystem::path& destination,
                                            std::string_view transfer_id);

}  // namespace lanternwick::transfer

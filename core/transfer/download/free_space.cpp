/*
 * Refuses a download when the free space at its path is less than the needed bytes plus a margin
 * of one percent, held between a floor and a cap.
 */
#include "core/transfer/download/free_space.h"

#include <algorithm>
#include <limits>
#include <string>

#include "core/transfer/download/download_paths.h"

namespace lanternwick::transfer {

std::uint64_t free_space_margin(std::uint64_t needed) noexcept {
  return std::clamp<std::uint64_t>(needed / 100, kFreeSpaceMarginFloor, kFreeSpaceMarginCap);
}

Result<void> check_free_space(const std::filesystem::path& path, std::uint64_t needed,
                              fs::FileOps& ops) {
  // Nothing to write needs no margin either, so the disk is not even asked.
  if (needed == 0) return {};
  const auto free = ops.free_bytes(path);
  if (!free) {
    return fail(CoreError::io("read free space for '" + path_text(path) +
                              "' failed: " + fs::errno_text(free.error())));
  }
  const std::uint64_t margin = free_space_margin(needed);
  // Saturates because a wrapped sum would be a small number that a nearly full disk could satisfy.
  const std::uint64_t required = needed > std::numeric_limits<std::uint64_t>::max() - margin
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : needed + margin;
  if (*free < required) {
    return fail(CoreError::disk_full("download needs " + std::to_string(needed) +
                                     " bytes plus working space, but only " +
                                     std::to_string(*free) + " bytes are available"));
  }
  return {};
}

}  // namespace lanternwick::transfer

#pragma once
// The free-space check of a download batch: the bytes still to come on a volume, plus working
// space, must fit in what the user may still write there.
//
// The working space is 1% of the bytes needed, at least 64 MiB and at most 5 GiB. The free bytes
// come from FileOps::free_bytes (statvfs: the blocks available to an unprivileged user), so a
// test can pass a FileOps that reports any figure. Runs on the calling thread; any thread.

#include <cstdint>
#include <filesystem>

#include "core/error/error.h"
#include "core/fs/file_ops.h"

namespace lanternwick::transfer {

inline constexpr std::uint64_t kFreeSpaceMarginFloor = 67108864;  // 64 MiB
inline constexpr std::uint64_t kFreeSpaceMarginCap = 5368709120;  // 5 GiB

// needed / 100, clamped to [kFreeSpaceMarginFloor, kFreeSpaceMarginCap].
std::uint64_t free_space_margin(std::uint64_t needed) noexcept;

// needed 0: succeeds without touching the disk. Otherwise reads the free bytes of the volume that
// holds `path` (failure: io "read free space for '{path}' failed: {system text}") and fails with
// disk_full "download needs {needed} bytes plus working space, but only {free} bytes are
// available" when they are fewer than needed + margin (saturating).
Result<void> check_free_space(const std::filesystem::path& path, std::uint64_t needed,
                              fs::FileOps& ops = fs::default_file_ops());

}  // namespace lanternwick::transfer

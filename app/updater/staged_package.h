#pragma once
// StagedPackage: the file a downloaded update package is written to before it is verified.
//
// The file lives in "updates" under the data folder: the folder is created 0700 (an existing one
// must be a real folder of this user, not a link, and is set back to 0700), the file 0600 with a
// fresh unique name, opened without following links. Nobody else can read or swap it.
//
// The file is removed when the object goes away, so every way out of an install (a failed
// download, a bad signature, a failed install) leaves nothing behind; remove() does it at once,
// for a caller about to hand the process over. A crash leaves it; create() removes the staged
// files there that are more than an hour old (stale_files.h).
//
// One thread at a time.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "app/host/app_handle.h"
#include "core/fs/file_ops.h"

namespace lanternwick::updater {

inline constexpr std::string_view kUpdateFolderName = "updates";
inline constexpr std::string_view kStagedPackagePrefix = "lanternwick-update-";

class StagedPackage {
 public:
  static host::FacilityResult<StagedPackage> create(const std::filesystem::path& data_dir);

  StagedPackage(StagedPackage&& other) noexcept;
  StagedPackage& operator=(StagedPackage&&) = delete;
  StagedPackage(const StagedPackage&) = delete;
  ~StagedPackage();

  const std::filesystem::path& path() const noexcept { return path_; }
  std::uint64_t size() const noexcept { return size_; }

  host::FacilityResult<void> append(std::span<const std::byte> bytes);
  // Every byte of the file as it is now, read back through a new descriptor.
  host::FacilityResult<std::vector<std::byte>> read_all();
  // Closes and removes the file now.
  void remove() noexcept;

 private:
  StagedPackage(std::filesystem::path path, fs::File file)
      : path_(std::move(path)), file_(std::move(file)) {}

  std::filesystem::path path_;  // empty once removed
  fs::File file_;
  std::uint64_t size_ = 0;
};

}  // namespace lanternwick::updater

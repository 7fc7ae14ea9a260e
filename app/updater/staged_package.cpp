/*
 * Keeps a downloaded package in a file that lasts as long as the object owning it. create()
 * prepares the folder, clears old leftovers and opens a new file; append() adds bytes to it, and
 * read_all() reads it back from the start. The path doubles as the mark of ownership: while it is
 * set the object has a file to unlink, and moving from the object or calling remove() empties it.
 */
#include "app/updater/staged_package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "app/updater/stale_files.h"

namespace lanternwick::updater {
namespace {

std::string failure(std::string_view what, const std::filesystem::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + fs::errno_text(error);
}

host::FacilityResult<void> prepare_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(failure("could not create the update folder", folder, errno));
  }
  struct stat info {};
  // lstat reports a link as itself, so a link to a folder fails the S_ISDIR test instead of being
  // followed.
  if (::lstat(folder.c_str(), &info) != 0) {
    return std::unexpected(failure("could not inspect the update folder", folder, errno));
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return std::unexpected("the update folder is not a folder of this user: " + folder.string());
  }
  if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    return std::unexpected(failure("could not restrict the update folder", folder, errno));
  }
  return {};
}

}  // namespace

host::FacilityResult<StagedPackage> StagedPackage::create(const std::filesystem::path& data_dir) {
  const std::filesystem::path folder = data_dir / kUpdateFolderName;
  if (auto ready = prepare_folder(folder); !ready) return std::unexpected(ready.error());

  remove_stale_staged_files(folder, kStagedPackagePrefix);
  // mkostemp writes the final name into this string, so `name` is the real path afterwards.
  std::string name = (folder / (std::string(kStagedPackagePrefix) + "XXXXXX")).string();
  // mkostemp creates the file exclusively with mode 0600.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(failure("could not create the update file in", folder, errno));
  return StagedPackage(std::filesystem::path(name), fs::File(fs::default_file_ops(), fd));
}

// A moved-from path need not be empty, so exchange empties it; otherwise the old object's
// destructor could unlink the file that now belongs to this one.
StagedPackage::StagedPackage(StagedPackage&& other) noexcept
    : path_(std::exchange(other.path_, {})), file_(std::move(other.file_)), size_(other.size_) {}

StagedPackage::~StagedPackage() { remove(); }

host::FacilityResult<void> StagedPackage::append(std::span<const std::byte> bytes) {
  if (auto written = file_.write_all(bytes); !written) {
    return std::unexpected(failure("could not write the update file", path_, written.error()));
  }
  // Counted after the whole write succeeds; a failed write may leave bytes in the file that size_
  // does not include.
  size_ += bytes.size();
  return {};
}

host::FacilityResult<std::vector<std::byte>> StagedPackage::read_all() {
  auto opened = fs::open_file(fs::default_file_ops(), path_, O_RDONLY | O_NOFOLLOW);
  if (!opened)
    return std::unexpected(failure("could not read the update file", path_, opened.error()));
  std::vector<std::byte> bytes;
  // size_ merely sets the capacity; the loop goes by what the file holds and ends when a read
  // returns 0.
  bytes.reserve(size_);
  std::vector<std::byte> buffer(256 * 1024);
  while (true) {
    auto count = opened->read(buffer);
    if (!count)
      return std::unexpected(failure("could not read the update file", path_, count.error()));
    if (*count == 0) break;
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*count));
  }
  return bytes;
}

void StagedPackage::remove() noexcept {
  file_.close();
  if (!path_.empty()) {
    ::unlink(path_.c_str());
    path_.clear();
  }
}

}  // namespace lanternwick::updater

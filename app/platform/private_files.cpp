/*
 * Opens a path without following a link in its last component, confirms through the descriptor
 * that the effective user owns it, and corrects its permission bits when they differ from the
 * private mode. Folders and files are opened differently but then share one check that works on
 * the descriptor alone. Errors travel back as phrases without the path, so the caller can put the
 * name in front.
 */
#include "app/platform/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/platform/unique_fd.h"

namespace lanternwick::app {
namespace {

constexpr mode_t kShared = S_IRWXG | S_IRWXO;

std::string with_error(std::string_view what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

// The mode `current` becomes: a folder exactly 0700 (no set-id or sticky bit either), a file
// without the group's and others' bits.
mode_t private_mode(mode_t current) {
  // A file only loses bits, so 0644 becomes 0600 and 0400 stays 0400, while a folder is set to
  // 0700 even from something narrower.
  return S_ISDIR(current) ? 0700 : (current & 07777 & ~kShared);
}

// Checked and changed through the descriptor, so the name cannot be swapped in between.
std::expected<void, std::string> tighten(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(with_error("cannot be inspected", errno));
  if (info.st_uid != ::geteuid()) return std::unexpected("belongs to another user");
  const mode_t wanted = private_mode(info.st_mode);
  if ((info.st_mode & 07777) != wanted && ::fchmod(fd, wanted) != 0) {
    return std::unexpected(with_error("cannot be made private", errno));
  }
  return {};
}

std::expected<void, std::string> tighten_file(const std::filesystem::path& file, int flags) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one. The 0600 counts only when O_CREAT makes the file.
  UniqueFd fd(::open(file.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600));
  if (!fd.is_open()) {
    if (errno == ENOENT && (flags & O_CREAT) == 0) return {};
    if (errno == ELOOP) return std::unexpected("is a link");
    return std::unexpected(with_error("cannot be opened", errno));
  }
  return tighten(fd.get());
}

}  // namespace

std::expected<UniqueFd, std::string> open_private_folder(const std::filesystem::path& folder) {
  // EEXIST says only that the name is taken, perhaps by something other than a folder; the open
  // below settles that.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(with_error("cannot be created", errno));
  }
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.is_open()) {
    // A link can surface as either error, because O_DIRECTORY may reject it before O_NOFOLLOW
    // does.
    if (errno == ELOOP || errno == ENOTDIR) return std::unexpected("is a link or not a folder");
    return std::unexpected(with_error("cannot be opened", errno));
  }
  if (auto tightened = tighten(fd.get()); !tightened) return std::unexpected(tightened.error());
  return fd;
}

std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder) {
  auto fd = open_private_folder(folder);
  if (!fd) return std::unexpected(fd.error());
  return {};
}

std::expected<void, std::string> make_file_private(const std::filesystem::path& file) {
  return tighten_file(file, O_RDONLY);
}

std::expected<void, std::string> create_private_file(const std::filesystem::path& file) {
  return tighten_file(file, O_RDWR | O_CREAT);
}

std::expected<void, std::string> make_descriptor_private(int fd) { return tighten(fd); }

}  // namespace lanternwick::app

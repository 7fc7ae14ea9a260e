/*
 * Turns the paths of a download plan into targets below the destination, and checks or makes the
 * folders on the way. Validation works on the text alone and yields a target; relative_part_below
 * then gives the part that inspect_download_target walks, and the parent of that part is what
 * create_download_folders makes. The inspection only reads the disk, so the folder walk refuses
 * links again through descriptors. create_destination_folder and remove_created_folders form a
 * pair: the list one returns is the list the other undoes.
 */
#include "core/transfer/download/download_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <utility>

#include "core/fs/file_ops.h"
#include "core/range_resume/manifest_file.h"
#include "core/text/utf8.h"
#include "core/transfer/download/download_commit.h"
#include "core/transfer/queue/partial_download_path.h"

namespace lanternwick::transfer {
namespace {

namespace stdfs = std::filesystem;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The longest name of one folder entry, in bytes (NAME_MAX of every file system a download goes
// to).
constexpr std::size_t kNameMax = 255;
// A transfer id as random_uuid_v4 draws it.
constexpr std::size_t kTransferIdLength = 36;

// One directory descriptor, closed on destruction.
class DirFd {
 public:
  // Takes ownership of the descriptor. A negative value from a failed open is accepted and makes
  // valid() false.
  explicit DirFd(int fd) : fd_(fd) {}
  DirFd(DirFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  DirFd& operator=(DirFd&& other) noexcept {
    // Without this test, a move onto itself would close the descriptor and leave -1.
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  DirFd(const DirFd&) = delete;
  DirFd& operator=(const DirFd&) = delete;
  ~DirFd() { reset(); }
  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }

 private:
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    // The number may be reused once closed, so a second reset must not find it here.
    fd_ = -1;
  }
  int fd_;
};

// The caller owns the descriptor returned. On failure the result is negative and errno still holds
// the reason; an open interrupted by a signal is repeated.
int open_directory_at(int at, const char* name, int extra_flags) {
  int fd;
  do {
    fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra_flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

CoreError create_folder_error(const stdfs::path& folder, int error) {
  return CoreError::io("create download folder failed for '" + path_text(folder) +
                       "': " + fs::errno_text(error));
}

CoreError create_destination_error(const stdfs::path& destination, int error) {
  return CoreError::io("create destination failed for '" + path_text(destination) +
                       "': " + fs::errno_text(error));
}

bool is_folder(const stdfs::path& path) {
  struct stat st {};
  // stat follows links, so a link to a folder counts as a folder.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string path_text(const stdfs::path& path) { return text::decode_utf8_lossy(path.native()); }

// For example, destination /dl and relative_path " photos\a.jpg " give the chosen text
// "photos\a.jpg", the relative text "photos/a.jpg" and the target /dl/photos/a.jpg. Messages quote
// the chosen text, before its backslashes are replaced.
Result<stdfs::path> validate_manifest_relative_path(const stdfs::path& destination,
                                                    const api::DownloadManifestFile& file) {
  std::string chosen = file.file_name;
  if (file.relative_path) {
    const std::string_view trimmed = text::trim_white_space(*file.relative_path);
    if (!trimmed.empty()) chosen = std::string(trimmed);
  }
  std::string relative(text::trim_white_space(chosen));
  if (relative.empty()) return fail(CoreError::invalid_input("download manifest path is empty"));
  // System calls take the path as a C string and would stop at the zero byte, so the path used
  // would differ from the path checked.
  if (relative.find('\0') != std::string::npos) {
    return fail(CoreError::invalid_input("download manifest path contains a null byte"));
  }
  // Done before the tests below, so that "\x" is refused as absolute and "a\..\b" for its ".."
  // segment.
  for (char& c : relative) {
    if (c == '\\') c = '/';
  }
  if (relative.front() == '/' ||
      (relative.size() >= 2 && is_ascii_letter(relative[0]) && relative[1] == ':')) {
    return fail(CoreError::invalid_input("download manifest path must be relative: " + chosen));
  }
  stdfs::path target = destination;
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = relative.find('/', begin);
    // For "a/b" the first round has begin 0 and end 1 and gives "a"; the second has begin 2 and no
    // further slash, so substr takes the rest, "b".
    const std::string_view segment =
        std::string_view(relative).substr(begin, end == std::string::npos ? end : end - begin);
    if (segment.empty() || segment == "." || segment == "..") {
      return fail(
          CoreError::invalid_input("download manifest path contains an unsafe segment: " + chosen));
    }
    // size() counts bytes, not characters: 128 letters of two bytes each make 256 and are refused.
    if (segment.size() > kNameMax) {
      return fail(CoreError::invalid_input(
          "download manifest path contains a name longer than 255 bytes: " + chosen));
    }
    // Appending an absolute path would replace the target. A segment holds no slash, so it can
    // only extend it.
    target /= stdfs::path(std::string(segment));
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  // The system takes no longer path; the longest one made for this file is its resume manifest's
  // temporary file beside the part file, named for a transfer id of the usual length.
  const stdfs::path side = range_resume::range_manifest_temp_path(range_resume::range_manifest_path(
      partial_download_path(target, std::string(kTransferIdLength, '0'))));
  // PATH_MAX includes the terminating zero, so a path of exactly that many bytes is already too
  // long.
  if (std::max(target.native().size(), side.native().size()) >= PATH_MAX) {
    return fail(CoreError::invalid_input("download manifest path gives a path longer than " +
                                         std::to_string(PATH_MAX - 1) + " bytes: " + chosen));
  }
  return target;
}

std::vector<stdfs::path> path_components(const stdfs::path& path) {
  std::vector<stdfs::path> components;
  for (const stdfs::path& component : path) {
    // With the empty component dropped, "/a/b/" and "/a/b" compare as equal.
    if (!component.empty()) components.push_back(component);
  }
  return components;
}

// Purely lexical, with no disk access. Base /dl and path /dl/a/b give a/b, while /dlx/a fails at
// the second component. Equal paths give none, so a returned path is never empty.
std::optional<stdfs::path> relative_part_below(const stdfs::path& base, const stdfs::path& path) {
  const std::vector<stdfs::path> outer = path_components(base);
  const std::vector<stdfs::path> inner = path_components(path);
  if (inner.size() <= outer.size()) return std::nullopt;
  for (std::size_t i = 0; i < outer.size(); ++i) {
    if (outer[i] != inner[i]) return std::nullopt;
  }
  stdfs::path relative;
  for (std::size_t i = outer.size(); i < inner.size(); ++i) relative /= inner[i];
  return relative;
}

// Whole components are compared, so /dl does not count as holding /dl2/x, which a string prefix
// test would accept.
bool path_lies_under(const stdfs::path& base, const stdfs::path& path) {
  const std::vector<stdfs::path> outer = path_components(base);
  const std::vector<stdfs::path> inner = path_components(path);
  if (inner.size() < outer.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i) {
    if (outer[i] != inner[i]) return false;
  }
  return true;
}

Result<void> inspect_download_target(const stdfs::path& destination, const stdfs::path& relative) {
  const std::vector<stdfs::path> components = path_components(relative);
  stdfs::path prefix = destination;
  for (std::size_t i = 0; i < components.size(); ++i) {
    prefix /= components[i];
    const bool last = i + 1 == components.size();
    struct stat st {};
    if (::lstat(prefix.c_str(), &st) != 0) {
      // Saved at once, because building the message may change errno.
      const int error = errno;
      // Missing components are to be created later. The walk still reads the longer prefixes,
      // which normally report ENOENT as well.
      if (error == ENOENT) continue;
      return fail(CoreError::io("inspect download destination failed for '" + path_text(prefix) +
                                "': " + fs::errno_text(error)));
    }
    // Tested before `last`, so a link in the final place is reported as a link, even when it
    // points to nothing.
    if (S_ISLNK(st.st_mode)) {
      return fail(CoreError::invalid_input("download destination contains a symbolic link: " +
                                           path_text(prefix)));
    }
    if (last) {
      return fail(
          CoreError::invalid_input("download destination already exists: " + path_text(prefix)));
    }
    if (!S_ISDIR(st.st_mode)) {
      return fail(CoreError::invalid_input("download folder path is not a directory: " +
                                           path_text(prefix)));
    }
  }
  return {};
}

Result<void> create_download_folders(const stdfs::path& destination,
                                     const stdfs::path& relative_folder, fs::FileOps& ops) {
  const stdfs::path folder = destination / relative_folder;
  // Opened without O_NOFOLLOW: the destination itself may be a link, the components below it may
  // not.
  DirFd current(open_directory_at(AT_FDCWD, destination.c_str(), 0));
  if (!current.valid()) return fail(create_folder_error(folder, errno));
  for (const stdfs::path& component : path_components(relative_folder)) {
    if (::mkdirat(current.get(), component.c_str(), 0777) == 0) {
      // Through the descriptor the walk holds, so the folder synced is the one made in.
      if (auto synced = ops.fsync(current.get());
          !synced && folder_sync_lost_entries(synced.error())) {
        return fail(create_folder_error(folder, synced.error()));
      }
    } else if (errno != EEXIST) {
      return fail(create_folder_error(folder, errno));
    }
    // EEXIST does not tell what exists, but this open does: it fails on a file and on a symbolic
    // link.
    DirFd next(open_directory_at(current.get(), component.c_str(), O_NOFOLLOW));
    if (!next.valid()) return fail(create_folder_error(folder, errno));
    // The move closes the parent's descriptor, so the walk holds at most two at a time, however
    // deep the path.
    current = std::move(next);
  }
  return {};
}

void remove_created_folders(const std::vector<stdfs::path>& folders,
                            const std::function<bool(const stdfs::path&)>& in_use) {
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    if (in_use && in_use(*it)) return;
    // rmdir refuses a folder that is not empty, which ends the climb. A folder already gone counts
    // as removed, so a list that names one twice is accepted.
    if (::rmdir(it->c_str()) != 0 && errno != ENOENT) return;
  }
}

Result<std::vector<stdfs::path>> create_destination_folder(const stdfs::path& destination,
                                                           fs::FileOps& ops) {
  // The missing folders, deepest first: climb until a path exists (or cannot be read, which the
  // mkdir below then reports).
  std::vector<stdfs::path> missing;
  // A trailing separator leaves no file name. Without this step "/a/b/" and "/a/b" would both be
  // listed as missing, though they are one folder.
  stdfs::path probe = destination.has_filename() ? destination : destination.parent_path();
  while (!probe.empty()) {
    struct stat st {};
    if (::stat(probe.c_str(), &st) == 0 || errno != ENOENT) break;
    missing.push_back(probe);
    stdfs::path parent = probe.parent_path();
    // The root is its own parent, so the climb would not end there by itself.
    if (parent == probe) break;
    probe = std::move(parent);
  }
  std::vector<stdfs::path> made;
  // Reversed, so that parents come first. With /a present and /a/b/c wanted, missing is {/a/b/c,
  // /a/b} and made ends as {/a/b, /a/b/c}.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) == 0) {
      // Recorded before the sync, so that a failed sync removes this folder too.
      made.push_back(*it);
      // A single relative name such as "dl" has an empty parent, which stands for the current
      // folder.
      const stdfs::path above = it->parent_path().empty() ? stdfs::path(".") : it->parent_path();
      if (auto synced = ops.sync_directory(above);
          !synced && folder_sync_lost_entries(synced.error())) {
        remove_created_folders(made, {});
        return fail(create_destination_error(destination, synced.error()));
      }
      continue;
    }
    const int error = errno;
    // Left out of `made`, because the cleanup may remove only what this call created.
    if (error == EEXIST && is_folder(*it)) continue;  // made by someone else meanwhile
    remove_created_folders(made, {});
    return fail(create_destination_error(destination, error));
  }
  if (!is_folder(destination)) {
    struct stat st {};
    // When stat succeeds, something other than a folder holds the path, and no system call has set
    // an error for that.
    const int error = ::stat(destination.c_str(), &st) == 0 ? ENOTDIR : errno;
    remove_created_folders(made, {});
    return fail(create_destination_error(destination, error));
  }
  // A folder the user cannot write to would fail every file on its part file, one retry after
  // another: refused here, before anything is planned.
  if (::access(destination.c_str(), W_OK | X_OK) != 0) {
    // Kept before the cleanup, whose rmdir calls can overwrite errno.
    const int error = errno;
    remove_created_folders(made, {});
    return fail(create_destination_error(destination, error));
  }
  // Empty when the destination already existed, which leaves the caller nothing to undo.
  return made;
}

}  // namespace lanternwick::transfer

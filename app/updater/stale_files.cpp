/*
 * Scans one folder and unlinks old staged files, working through a single open descriptor so that
 * the check and the removal concern the same folder even if its path changes meanwhile.
 */
#include "app/updater/stale_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string_view>

namespace lanternwick::updater {

void remove_stale_staged_files(const std::filesystem::path& folder, std::string_view prefix,
                               std::chrono::seconds age) noexcept {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // On success the stream owns fd, and closedir closes it.
  DIR* entries = ::fdopendir(fd);
  if (entries == nullptr) {
    ::close(fd);
    return;
  }
  // With an age of one hour at 10:00:00, a file written at 9:00:00 stays and one written a second
  // earlier goes.
  const std::time_t before = std::time(nullptr) - static_cast<std::time_t>(age.count());
  while (const dirent* entry = ::readdir(entries)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(prefix)) continue;
    struct stat info {};
    // Looked at and removed by its name in the open folder, never through a link.
    if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_mtime >= before) continue;
    (void)::unlinkat(fd, entry->d_name, 0);
  }
  ::closedir(entries);
}

}  // namespace lanternwick::updater

/*
 * Ties an exclusive file lock to the life of an object that owns the locked descriptor. take opens
 * the file and asks for the lock without waiting, trying again only when a signal interrupts the
 * call.
 */
#include "app/state/data_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace lanternwick::app {

// The source is left with -1, so its destructor does not close the descriptor and drop the lock
// now held here.
DataFolderLock::DataFolderLock(DataFolderLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

DataFolderLock::~DataFolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<DataFolderLock> DataFolderLock::take(const std::filesystem::path& data_dir) {
  const std::filesystem::path path = data_dir / kDataFolderLockName;
  // O_CLOEXEC keeps the descriptor out of programs started later, which could otherwise hold the
  // lock after this process ends.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    const int error = errno;
    return fail(CoreError::io("cannot open " + path.string() + ": " +
                              std::generic_category().message(error)));
  }
  // Owning the descriptor before flock means each failure return below closes it.
  DataFolderLock lock(fd);
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) {
      return fail(CoreError::state("another Lanternwick process is using the data folder " +
                                   data_dir.string()));
    }
    return fail(CoreError::io("cannot lock " + path.string() + ": " +
                              std::generic_category().message(error)));
  }
  return lock;
}

}  // namespace lanternwick::app

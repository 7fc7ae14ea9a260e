/*
 * Carries out file operations through Linux system calls and hands each failure back as an errno
 * value in the result instead of leaving it in the global. Offsets and sizes arrive unsigned and
 * are checked against the signed kernel types before they are converted. File sits on top: it owns
 * one descriptor, forwards to the FileOps it was opened with, and turns partial writes into
 * complete ones. Data that must survive a crash needs a sync before the close, and a new or
 * renamed name needs a sync of its folder as well.
 */
#include "core/fs/file_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>

namespace lanternwick::fs {
namespace {

// Reads errno, so it must receive the return code directly from the system call, with no other
// call in between that could overwrite it.
SysResult<void> status_of(int rc) {
  if (rc != 0) return std::unexpected(errno);
  return {};
}

}  // namespace

std::string errno_text(int errno_value) { return std::system_category().message(errno_value); }

SysResult<int> PosixFileOps::open(const std::filesystem::path& path, int flags, mode_t mode) {
  int fd;
  do {
    // Setting the flag within open itself leaves no moment in which another thread's fork and exec
    // could inherit the descriptor.
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno);
  return fd;
}

void PosixFileOps::close(int fd) noexcept {
  // Linux releases the descriptor even when close reports an error, so it is never retried; data
  // that must survive is synced before this.
  ::close(fd);
}

SysResult<std::size_t> PosixFileOps::read(int fd, std::span<std::byte> buffer) {
  ssize_t n;
  do {
    n = ::read(fd, buffer.data(), buffer.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(errno);
  return static_cast<std::size_t>(n);
}

SysResult<std::size_t> PosixFileOps::pread(int fd, std::span<std::byte> buffer,
                                           std::uint64_t offset) {
  // A larger offset would turn negative in the cast to off_t, so it is refused before the kernel
  // sees it.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return std::unexpected(EOVERFLOW);
  }
  ssize_t n;
  do {
    n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(errno);
  return static_cast<std::size_t>(n);
}

// May accept fewer bytes than given, for example on a nearly full disk; File::write_all loops over
// the rest.
SysResult<std::size_t> PosixFileOps::write(int fd, std::span<const std::byte> bytes) {
  ssize_t n;
  do {
    n = ::write(fd, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(errno);
  return static_cast<std::size_t>(n);
}

SysResult<std::size_t> PosixFileOps::pwrite(int fd, std::span<const std::byte> bytes,
                                            std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return std::unexpected(EOVERFLOW);
  }
  ssize_t n;
  do {
    n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(errno);
  return static_cast<std::size_t>(n);
}

SysResult<void> PosixFileOps::fdatasync(int fd) { return status_of(::fdatasync(fd)); }

SysResult<void> PosixFileOps::fsync(int fd) { return status_of(::fsync(fd)); }

namespace {

SysResult<void> sync_range(int fd, std::uint64_t offset, std::uint64_t length, unsigned flags) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<off64_t>::max());
  // Subtracting from kMax avoids the wrap that offset + length could suffer: with offset at kMax -
  // 10, a length of 11 is refused and 10 passes. A length of 0 is passed on, and sync_file_range
  // takes it to mean everything up to the end of the file.
  if (offset > kMax || length > kMax - offset) return std::unexpected(EOVERFLOW);
  int rc;
  do {
    rc = ::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length), flags);
  } while (rc != 0 && errno == EINTR);
  return status_of(rc);
}

}  // namespace

SysResult<void> PosixFileOps::start_writeback(int fd, std::uint64_t offset, std::uint64_t length) {
  return sync_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

SysResult<void> PosixFileOps::advise_sequential(int fd) {
  // posix_fadvise answers the error number instead of setting errno.
  const int rc = ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (rc != 0) return std::unexpected(rc);
  return {};
}

SysResult<std::uint64_t> PosixFileOps::file_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  return static_cast<std::uint64_t>(st.st_size);
}

// Works in two steps because neither call is enough alone: fallocate reserves blocks but never
// shrinks, ftruncate sets the exact length but reserves nothing. For a 100-byte file and size 40,
// fallocate leaves the length at 100 and ftruncate then cuts it to 40.
SysResult<void> PosixFileOps::set_size(int fd, std::uint64_t size) {
  if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return std::unexpected(EFBIG);
  }
  const auto length = static_cast<off_t>(size);
  // fallocate rejects a length of 0 with EINVAL, so emptying a file goes straight to ftruncate.
  if (length > 0) {
    // Reserves the blocks; file systems without it (EOPNOTSUPP) get a sparse file below instead.
    int rc;
    do {
      rc = ::fallocate(fd, 0, 0, length);
    } while (rc != 0 && errno == EINTR);
    // A real failure such as ENOSPC ends here, before ftruncate could grow the file without blocks
    // behind it.
    if (rc != 0 && errno != EOPNOTSUPP && errno != ENOSYS) return std::unexpected(errno);
  }
  int rc;
  do {
    rc = ::ftruncate(fd, length);
  } while (rc != 0 && errno == EINTR);
  return status_of(rc);
}

SysResult<void> PosixFileOps::reserve(int fd, std::uint64_t offset, std::uint64_t length) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  if (offset > kMax || length > kMax - offset) return std::unexpected(EFBIG);
  // The range check comes first, so an offset beyond the limit fails even with nothing to reserve.
  if (length == 0) return {};
  int rc;
  do {
    rc = ::fallocate(fd, 0, static_cast<off_t>(offset), static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  // Folds a kernel without the call into the same answer as a file system without support, so
  // callers test one value.
  if (rc != 0 && errno == ENOSYS) return std::unexpected(EOPNOTSUPP);
  return status_of(rc);
}

SysResult<void> PosixFileOps::rename(const std::filesystem::path& from,
                                     const std::filesystem::path& to) {
  return status_of(::rename(from.c_str(), to.c_str()));
}

SysResult<void> PosixFileOps::rename_noreplace(const std::filesystem::path& from,
                                               const std::filesystem::path& to) {
  // AT_FDCWD makes relative paths start at the working directory, as in plain rename.
  return status_of(::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
}

SysResult<void> PosixFileOps::link(const std::filesystem::path& from,
                                   const std::filesystem::path& to) {
  return status_of(::link(from.c_str(), to.c_str()));
}

SysResult<void> PosixFileOps::unlink(const std::filesystem::path& path) {
  return status_of(::unlink(path.c_str()));
}

SysResult<void> PosixFileOps::sync_directory(const std::filesystem::path& folder) {
  // Qualified calls: a test that overrides fsync of files keeps a real folder sync.
  const auto fd = PosixFileOps::open(folder, O_RDONLY | O_DIRECTORY, 0);
  if (!fd) return std::unexpected(fd.error());
  // The result already holds its errno by value, so the close that follows cannot disturb it.
  auto synced = PosixFileOps::fsync(*fd);
  PosixFileOps::close(*fd);
  return synced;
}

SysResult<std::uint64_t> PosixFileOps::free_bytes(const std::filesystem::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::unexpected(errno);
  // f_bavail leaves out the blocks kept for privileged users, and it counts in units of f_frsize;
  // f_bsize steps in only when that is 0. 1000 blocks of 4096 bytes give 4096000.
  const std::uint64_t blocks = st.f_bavail;
  const std::uint64_t block_size = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  // A product beyond 64 bits is answered as the largest value, since a wrapped one could look like
  // a full disk.
  if (block_size != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / block_size) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return blocks * block_size;
}

FileOps& default_file_ops() {
  // Constructed on the first call; the language makes that safe when several threads arrive
  // together.
  static PosixFileOps ops;
  return ops;
}

File& File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the descriptor and lose it. The old descriptor is
  // closed before ops_ changes, because it must go back through the FileOps it came from.
  if (this != &other) {
    close();
    ops_ = other.ops_;
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

// Can be called repeatedly: fd_ becomes -1, so the destructor does not close a number the system
// may have reused. A default-constructed File never touches its null ops_.
void File::close() noexcept {
  if (fd_ >= 0) ops_->close(fd_);
  fd_ = -1;
}

SysResult<void> File::write_all(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const auto n = ops_->write(fd_, bytes);
    if (!n) return std::unexpected(n.error());
    // Zero bytes accepted without an error would otherwise repeat this loop for ever.
    if (*n == 0) return std::unexpected(EIO);
    bytes = bytes.subspan(*n);
  }
  return {};
}

// Moves the offset along with the remaining bytes: 10 bytes at offset 100, of which 4 are
// accepted, continue with 6 bytes at 104. When a later round fails, the bytes of earlier rounds
// stay written.
SysResult<void> File::pwrite_all(std::span<const std::byte> bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const auto n = ops_->pwrite(fd_, bytes, offset);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected(EIO);
    bytes = bytes.subspan(*n);
    offset += *n;
  }
  return {};
}

SysResult<File> open_file(FileOps& ops, const std::filesystem::path& path, int flags, mode_t mode) {
  const auto fd = ops.open(path, flags, mode);
  if (!fd) return std::unexpected(fd.error());
  // From here the File closes the descriptor, so the caller must not close it separately.
  return File(ops, *fd);
}

}  // namespace lanternwick::fs

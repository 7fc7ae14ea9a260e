#pragma once
// FileOps: every file-system call that the download files (part file, resume manifest, commit)
// make, behind one small interface, so that tests can inject faults (a failing rename, a full disk
// on write or sync, a file system without a no-replace rename) and crash tests can observe what
// reached the disk. PosixFileOps is the real thing; default_file_ops() hands out the one shared,
// stateless instance.
//
// Every call answers the errno of its failure (SysResult); turning that into a CoreError with the
// operation's context is the caller's job. Reads and writes retry EINTR themselves. Paths are
// passed as given: nothing here resolves, checks or follows anything the caller did not ask for.
// open() always adds O_CLOEXEC, so no descriptor leaks into a child process; callers that open a
// file beside a download pass O_NOFOLLOW as well.
//
// File: the RAII owner of one descriptor opened through a FileOps; it closes on destruction.
// The FileOps must outlive every File opened through it.
//
// Thread-safety: PosixFileOps holds no state, any thread may call it. A File is used by one thread
// at a time.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace lanternwick::fs {

// The errno of a failed call.
template <class T>
using SysResult = std::expected<T, int>;

// The system's text for an errno value ("No such file or directory").
std::string errno_text(int errno_value);

class FileOps {
 public:
  virtual ~FileOps() = default;

  // A new descriptor; O_CLOEXEC is added to `flags`.
  virtual SysResult<int> open(const std::filesystem::path& path, int flags, mode_t mode) = 0;
  virtual void close(int fd) noexcept = 0;

  // Bytes read (0 at the end of the file) / written; a short count is not an error.
  virtual SysResult<std::size_t> read(int fd, std::span<std::byte> buffer) = 0;
  // A read at `offset`, leaving the descriptor's position as it is.
  virtual SysResult<std::size_t> pread(int fd, std::span<std::byte> buffer,
                                       std::uint64_t offset) = 0;
  virtual SysResult<std::size_t> write(int fd, std::span<const std::byte> bytes) = 0;
  virtual SysResult<std::size_t> pwrite(int fd, std::span<const std::byte> bytes,
                                        std::uint64_t offset) = 0;

  virtual SysResult<void> fdatasync(int fd) = 0;
  virtual SysResult<void> fsync(int fd) = 0;
  // Starts writing the dirty pages of bytes offset..offset+length-1 to the disk without waiting.
  // Promises no durability (neither the metadata nor the disk's cache): only fdatasync does; this
  // only leaves less for it to do.
  virtual SysResult<void> start_writeback(int fd, std::uint64_t offset, std::uint64_t length) = 0;
  // Tells the kernel the file is read front to back once (read-ahead); a hint, never fatal.
  virtual SysResult<void> advise_sequential(int fd) = 0;
  virtual SysResult<std::uint64_t> file_size(int fd) = 0;
  // Gives the file exactly `size` bytes, reserving the blocks of any growth where the file system
  // can (so a full disk shows here rather than in a later write); a shrink cuts the file.
  virtual SysResult<void> set_size(int fd, std::uint64_t size) = 0;
  // Reserves the blocks of bytes offset..offset+length-1 and grows the file to cover them where
  // it is shorter; never shrinks it and leaves every byte already written as it is. EOPNOTSUPP
  // where the file system cannot reserve.
  virtual SysResult<void> reserve(int fd, std::uint64_t offset, std::uint64_t length) = 0;

  // Renames over an existing `to` (atomic replace).
  virtual SysResult<void> rename(const std::filesystem::path& from,
                                 const std::filesystem::path& to) = 0;
  // Renames only when `to` does not exist: EEXIST when it does; EINVAL or ENOSYS where the file
  // system or kernel has no such rename.
  virtual SysResult<void> rename_noreplace(const std::filesystem::path& from,
                                           const std::filesystem::path& to) = 0;
  // A second name for `from`; EEXIST when `to` exists.
  virtual SysResult<void> link(const std::filesystem::path& from,
                               const std::filesystem::path& to) = 0;
  virtual SysResult<void> unlink(const std::filesystem::path& path) = 0;
  // Makes the folder's entries (names created, renamed, removed) durable.
  virtual SysResult<void> sync_directory(const std::filesystem::path& folder) = 0;
  // Bytes an unprivileged user may still write on the volume that holds `path`.
  virtual SysResult<std::uint64_t> free_bytes(const std::filesystem::path& path) = 0;
};

// The calls straight to the kernel. The methods are virtual so that a test can override one and
// keep the others real.
class PosixFileOps : public FileOps {
 public:
  SysResult<int> open(const std::filesystem::path& path, int flags, mode_t mode) override;
  void close(int fd) noexcept override;
  SysResult<std::size_t> read(int fd, std::span<std::byte> buffer) override;
  SysResult<std::size_t> pread(int fd, std::span<std::byte> buffer,
                               std::uint64_t offset) override;
  SysResult<std::size_t> write(int fd, std::span<const std::byte> bytes) override;
  SysResult<std::size_t> pwrite(int fd, std::span<const std::byte> bytes,
                                std::uint64_t offset) override;
  SysResult<void> fdatasync(int fd) override;
  SysResult<void> fsync(int fd) override;
  SysResult<void> start_writeback(int fd, std::uint64_t offset, std::uint64_t length) override;
  SysResult<void> advise_sequential(int fd) override;
  SysResult<std::uint64_t> file_size(int fd) override;
  SysResult<void> set_size(int fd, std::uint64_t size) override;
  SysResult<void> reserve(int fd, std::uint64_t offset, std::uint64_t length) override;
  SysResult<void> rename(const std::filesystem::path& from,
                         const std::filesystem::path& to) override;
  SysResult<void> rename_noreplace(const std::filesystem::path& from,
                                   const std::filesystem::path& to) override;
  SysResult<void> link(const std::filesystem::path& from, const std::filesystem::path& to) override;
  SysResult<void> unlink(const std::filesystem::path& path) override;
  SysResult<void> sync_directory(const std::filesystem::path& folder) override;
  SysResult<std::uint64_t> free_bytes(const std::filesystem::path& path) override;
};

// The shared real implementation (stateless).
FileOps& default_file_ops();

class File {
 public:
  File() = default;
  File(FileOps& ops, int fd) : ops_(&ops), fd_(fd) {}
  File(File&& other) noexcept : ops_(other.ops_), fd_(other.fd_) { other.fd_ = -1; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  bool is_open() const noexcept { return fd_ >= 0; }
  int fd() const noexcept { return fd_; }

  SysResult<std::size_t> read(std::span<std::byte> buffer) { return ops_->read(fd_, buffer); }
  SysResult<std::size_t> pread(std::span<std::byte> buffer, std::uint64_t offset) {
    return ops_->pread(fd_, buffer, offset);
  }
  // Writes every byte, looping over short writes; a write that accepts nothing fails with EIO.
  SysResult<void> write_all(std::span<const std::byte> bytes);
  SysResult<void> pwrite_all(std::span<const std::byte> bytes, std::uint64_t offset);
  SysResult<void> fdatasync() { return ops_->fdatasync(fd_); }
  SysResult<void> fsync() { return ops_->fsync(fd_); }
  SysResult<void> start_writeback(std::uint64_t offset, std::uint64_t length) {
    return ops_->start_writeback(fd_, offset, length);
  }
  SysResult<void> advise_sequential() { return ops_->advise_sequential(fd_); }
  SysResult<std::uint64_t> size() { return ops_->file_size(fd_); }
  SysResult<void> set_size(std::uint64_t size) { return ops_->set_size(fd_, size); }
  SysResult<void> reserve(std::uint64_t offset, std::uint64_t length) {
    return ops_->reserve(fd_, offset, length);
  }

  // Closes now (the data is not synced by this; sync first where it matters).
  void close() noexcept;

 private:
  FileOps* ops_ = nullptr;
  int fd_ = -1;
};

// Opens `path` through `ops` as an owned File (O_CLOEXEC is added).
SysResult<File> open_file(FileOps& ops, const std::filesystem::path& path, int flags,
                          mode_t mode = 0666);

}  // namespace lanternwick::fs

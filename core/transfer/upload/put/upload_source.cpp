/*
 * Opens an upload's local file, reads it by offset, and detects whether it changed since it was
 * checked. open_upload_source does its type, size and time checks on the open descriptor and
 * stores the size and time it found, which recheck later compares with a fresh fstat.
 * UploadSourceReader walks one byte range through read_at, keeping position and buffer to itself,
 * so several readers can share a source. check_queueable_file is separate: it judges a path by its
 * metadata without opening the file.
 */
#include "core/transfer/upload/put/upload_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "core/fs/path_names.h"
#include "core/text/utf8.h"

namespace lanternwick::transfer {
namespace {

std::string os_text(int errno_value) { return std::system_category().message(errno_value); }

CoreError source_metadata_error(int errno_value) {
  return CoreError::io("read upload source metadata failed: " + os_text(errno_value));
}

CoreError read_error(int errno_value) {
  return CoreError::io("read upload file failed: " + os_text(errno_value));
}

CoreError not_regular_error() {
  return CoreError::invalid_input(
      "upload source must remain a regular file and cannot be a symlink");
}

CoreError size_changed_error(std::uint64_t expected, std::uint64_t actual) {
  return CoreError::invalid_input("upload source size changed from " + std::to_string(expected) +
                                  " to " + std::to_string(actual));
}

// O_NOFOLLOW answers ELOOP both for a final symbolic link and for a path whose directories loop;
// only the first is the "cannot be a symlink" case.
bool final_component_is_symlink(const std::filesystem::path& path) {
  // A second look at the path, after the open has failed; if this lstat fails too, the answer is
  // false and the caller reports the open's own error.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

// Seconds times 10^9 plus nanoseconds: 1 s and 5 ns give 1000000005. The last value accepted is
// 9223372036 s and 854775807 ns, which is 2^63 - 1.
Result<std::int64_t> upload_source_modified_ns(const struct timespec& modified) {
  if (modified.tv_sec < 0) {
    return fail(CoreError::invalid_input("upload modification time predates Unix epoch"));
  }
  constexpr std::uint64_t kNanosPerSecond = 1000000000;
  const auto seconds = static_cast<std::uint64_t>(modified.tv_sec);
  const auto nanos = static_cast<std::uint64_t>(modified.tv_nsec);
  std::uint64_t total = 0;
  // The product and the sum are checked for unsigned 64-bit overflow first; the final comparison
  // then catches totals that fit unsigned but would turn negative in the signed result.
  if (__builtin_mul_overflow(seconds, kNanosPerSecond, &total) ||
      __builtin_add_overflow(total, nanos, &total) ||
      total > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail(CoreError::invalid_input("upload modification time is out of range"));
  }
  return static_cast<std::int64_t>(total);
}

CoreError upload_open_error(int errno_value) {
  return CoreError::io("open upload file failed: " + os_text(errno_value));
}

CoreError upload_metadata_error(int errno_value) {
  return CoreError::io("read upload metadata failed: " + os_text(errno_value));
}

// Leaving -1 in the moved-from source makes its destructor skip the close, so the descriptor has
// one owner.
UploadSource::UploadSource(UploadSource&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), modified_ns_(other.modified_ns_) {}

UploadSource& UploadSource::operator=(UploadSource&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    modified_ns_ = other.modified_ns_;
  }
  return *this;
}

UploadSource::~UploadSource() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::uint64_t> UploadSource::current_size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fail(upload_metadata_error(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::size_t> UploadSource::read_at(std::span<std::byte> buffer, std::uint64_t offset) const {
  // A larger offset would turn negative in the cast to off_t; it is refused with the text a failed
  // read gives.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return fail(read_error(EINVAL));
  }
  for (;;) {
    const ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    // A short count is returned as it is, so callers must advance by the count and not by the size
    // they asked for.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(read_error(errno));
  }
}

Result<void> UploadSource::recheck() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fail(upload_metadata_error(errno));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Size goes first so that a truncation is reported with both numbers; the time comparison below
  // catches a rewrite that kept the size.
  if (size != size_) return fail(size_changed_error(size_, size));
  auto ns = upload_source_modified_ns(st.st_mtim);
  if (!ns) return fail(ns.error());
  if (*ns != modified_ns_) {
    return fail(CoreError::invalid_input(
        "upload source changed after it was queued; queue the current file again"));
  }
  return {};
}

Result<UploadSource> open_upload_source(const std::filesystem::path& path,
                                        std::uint64_t expected_size) {
  // O_NONBLOCK keeps a FIFO or device at the path from stalling the open; it is cleared again
  // once the descriptor is known to be a regular file.
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Saved because the lstat in final_component_is_symlink may overwrite errno before the error
    // text is built.
    const int error = errno;
    if (error == ELOOP && final_component_is_symlink(path)) return fail(not_regular_error());
    return fail(source_metadata_error(error));
  }
  // Owns the descriptor from here on, so every early return closes it.
  UploadSource source(fd, 0, 0);

  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(source_metadata_error(errno));
  // A final symbolic link has already failed the open, so this refuses directories, FIFOs and
  // devices.
  if (!S_ISREG(st.st_mode)) return fail(not_regular_error());
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size != expected_size) return fail(size_changed_error(expected_size, size));
  auto ns = upload_source_modified_ns(st.st_mtim);
  if (!ns) return fail(ns.error());

  // The current flags are read first so that only O_NONBLOCK is cleared and the other status flags
  // stay.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return fail(source_metadata_error(errno));
  }
  // Filled in only after the last check has passed; these are the values recheck compares against.
  source.size_ = size;
  source.modified_ns_ = *ns;
  return source;
}

UploadSourceReader::UploadSourceReader(const UploadSource& source, std::uint64_t offset,
                                       std::uint64_t length, std::size_t capacity)
    : UploadSourceReader(source, offset, length, std::vector<std::byte>{}, capacity) {}

UploadSourceReader::UploadSourceReader(const UploadSource& source, std::uint64_t offset,
                                       std::uint64_t length, std::vector<std::byte> buffer,
                                       std::size_t capacity)
    : source_(&source),
      start_(offset),
      length_(length),
      offset_(offset),
      remaining_(length),
      buffer_(std::move(buffer)) {
  // The buffer is the smaller of capacity and length, but at least one byte: a length of 1000 with
  // a capacity of 4194304 gives 1000. With an empty buffer, next() would ask for zero bytes and
  // take the answer for the end of the file.
  std::uint64_t size = capacity == 0 ? 1 : capacity;
  if (length < size) size = length == 0 ? 1 : length;
  buffer_.resize(static_cast<std::size_t>(size));
}

// Clearing ended_ matters as much as the position: a range cut short by the end of the file is
// read again from its start.
void UploadSourceReader::restart() noexcept {
  offset_ = start_;
  remaining_ = length_;
  ended_ = false;
}

// With a length of 10 and a capacity of 4, full reads give chunks of 4, 4 and 2 bytes, then an
// empty one. A failed read leaves the position alone, so calling again retries the same bytes.
Result<std::span<const std::byte>> UploadSourceReader::next() {
  if (ended_ || remaining_ == 0) return std::span<const std::byte>{};
  const std::size_t want =
      remaining_ < buffer_.size() ? static_cast<std::size_t>(remaining_) : buffer_.size();
  auto got = source_->read_at(std::span<std::byte>(buffer_.data(), want), offset_);
  if (!got) return fail(got.error());
  // The end is remembered, so later calls return empty without reading, and remaining_ keeps the
  // number of missing bytes.
  if (*got == 0) {
    ended_ = true;
    return std::span<const std::byte>{};
  }
  offset_ += *got;
  remaining_ -= *got;
  return std::span<const std::byte>(buffer_.data(), *got);
}

namespace {

Result<std::string> queueable_name(std::string_view path) {
  const auto name = fs::last_path_name(path);
  if (!name || !text::is_valid_utf8(*name)) {
    return fail(CoreError::invalid_input("file_path has no filename"));
  }
  return std::string(*name);
}

// Expects metadata that did not follow a final link. The link test precedes the regular-file test,
// which would otherwise refuse links with the more general message.
Result<QueueableFile> queueable_file_of(std::string name, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) {
    return fail(CoreError::invalid_input("symlinks cannot be uploaded; choose the original file"));
  }
  if (!S_ISREG(st.st_mode)) {
    return fail(CoreError::invalid_input("file_path must reference a regular file"));
  }
  if (st.st_size == 0) return fail(CoreError::invalid_input("empty files cannot be uploaded"));
  return QueueableFile{std::move(name), static_cast<std::uint64_t>(st.st_size), st.st_mtim};
}

}  // namespace

// The name is checked from the path text alone, so a bad name is refused before the file system is
// asked.
Result<QueueableFile> check_queueable_file(const std::string& path) {
  auto name = queueable_name(path);
  if (!name) return fail(std::move(name.error()));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return fail(
        CoreError::io("read file metadata failed: " + std::system_category().message(errno)));
  }
  return queueable_file_of(std::move(*name), st);
}

Result<QueueableFile> check_queueable_file(const std::string& path, const struct stat& metadata) {
  auto name = queueable_name(path);
  if (!name) return fail(std::move(name.error()));
  return queueable_file_of(std::move(*name), metadata);
}

}  // namespace lanternwick::transfer

#pragma once
// UploadSource: the local file of one upload, opened once and read through that one descriptor.
//
// The source is opened with O_NOFOLLOW and checked with fstat on the descriptor it will be read
// from, so what was checked (a regular file of the queued size and modification time) is exactly
// what the PUTs send: a file swapped for a symbolic link, a directory or another file after the
// check cannot slip into the upload. Every later read is a pread at an explicit offset, so any
// number of threads may read one source at the same time (part workers, the held-part CRC).
//
// Errors made here (kind in brackets, {cause} is the operating system's error text):
//   open_upload_source:
//     "read upload source metadata failed: {cause}" (io)   the path cannot be opened or stat'ed
//     "upload source must remain a regular file and cannot be a symlink" (invalid_input)
//     "upload source size changed from {expected} to {actual}" (invalid_input)
//     and the errors of upload_source_modified_ns (invalid_input)
//   UploadSource::current_size: "read upload metadata failed: {cause}" (io)
//   UploadSource::read_at:      "read upload file failed: {cause}" (io)
//   UploadSource::recheck:      the metadata error, the size message above, or
//     "upload source changed after it was queued; queue the current file again" (invalid_input)
//
// An UploadSource is move-only and closes its descriptor when it goes away. Its const operations
// are safe from several threads at once; moving or destroying it is not.

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/error/error.h"

namespace lanternwick::transfer {

// Largest block a single read of the upload file moves (CRC of held parts, body chunks).
inline constexpr std::size_t kUploadReadBlock = 4194304;

// A modification time as nanoseconds since 1970-01-01T00:00:00Z. Fails with invalid_input
// "upload modification time predates Unix epoch" for a time before that instant and
// "upload modification time is out of range" for 2^63 ns or more. Never negative.
Result<std::int64_t> upload_source_modified_ns(const struct timespec& modified);

// The io errors of a failed open of the upload file and of a failed metadata read on it:
// "open upload file failed: {cause}", "read upload metadata failed: {cause}".
CoreError upload_open_error(int errno_value);
CoreError upload_metadata_error(int errno_value);

// A local file as the upload queue takes it: its last name and what its metadata says, the final
// link not followed.
struct QueueableFile {
  std::string name;         // valid UTF-8
  std::uint64_t size = 0;   // more than 0
  struct timespec modified {};
};
// The queue's checks of a file, in this order, the first refusal answered: invalid_input
// "file_path has no filename" (no last name, or one that is not UTF-8); io "read file metadata
// failed: {cause}"; invalid_input "symlinks cannot be uploaded; choose the original file",
// "file_path must reference a regular file", "empty files cannot be uploaded".
Result<QueueableFile> check_queueable_file(const std::string& path);
// The same checks with `metadata` as what the read gave (the caller's own lstat of `path`), for
// a caller that has just read it: the file is read once instead of twice.
Result<QueueableFile> check_queueable_file(const std::string& path, const struct stat& metadata);

class UploadSource {
 public:
  UploadSource(UploadSource&& other) noexcept;
  UploadSource& operator=(UploadSource&& other) noexcept;
  UploadSource(const UploadSource&) = delete;
  UploadSource& operator=(const UploadSource&) = delete;
  ~UploadSource();

  // The size and modification time the descriptor had when it was opened and checked.
  std::uint64_t size() const noexcept { return size_; }
  std::int64_t modified_ns() const noexcept { return modified_ns_; }

  // The file's size now, read with fstat on the same descriptor (a file truncated or grown in
  // place since the open shows here).
  Result<std::uint64_t> current_size() const;

  // Reads up to buffer.size() bytes at `offset`; 0 means the file ends at or before `offset`.
  // Retries interrupted reads; never moves a shared file position.
  Result<std::size_t> read_at(std::span<std::byte> buffer, std::uint64_t offset) const;

  // Checks, on the same descriptor, that the file still has the size and modification time it
  // had when opened: the bytes read from it are the ones that were fingerprinted.
  Result<void> recheck() const;

 private:
  friend Result<UploadSource> open_upload_source(const std::filesystem::path& path,
                                                 std::uint64_t expected_size);
  UploadSource(int fd, std::uint64_t size, std::int64_t modified_ns) noexcept
      : fd_(fd), size_(size), modified_ns_(modified_ns) {}

  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::int64_t modified_ns_ = 0;
};

// Opens `path` for reading without following a final symbolic link and checks, on the open
// descriptor, that it is a regular file of `expected_size` bytes with a representable
// modification time. Checks run in that order, so a replaced file of another size reports the
// size. Does not block on a FIFO or device found at the path.
Result<UploadSource> open_upload_source(const std::filesystem::path& path,
                                        std::uint64_t expected_size);

// A forward reader of `length` bytes of `source` from `offset`, in chunks of at most `capacity`
// bytes: the chunk reader a PUT body draws from. Each next() is one read; an empty chunk means the
// range is done or the file ended early (the PUT's declared length then catches the shortfall).
// `source` must outlive the reader. One thread at a time.
class UploadSourceReader {
 public:
  UploadSourceReader(const UploadSource& source, std::uint64_t offset, std::uint64_t length,
                     std::size_t capacity = kUploadReadBlock);
  // The same, reading into `buffer` (resized as needed, its storage kept) rather than a new one,
  // so that a worker sending part after part, try after try, keeps one buffer throughout.
  UploadSourceReader(const UploadSource& source, std::uint64_t offset, std::uint64_t length,
                     std::vector<std::byte> buffer, std::size_t capacity = kUploadReadBlock);

  // Hands the buffer back (the reader is then empty and must not be read again).
  std::vector<std::byte> take_buffer() noexcept { return std::move(buffer_); }

  // The next chunk, a view into the reader's buffer valid until the next call; an io error
  // "read upload file failed: {cause}" when the read fails.
  Result<std::span<const std::byte>> next();

  // Bytes of the range not yet delivered.
  std::uint64_t remaining() const noexcept { return remaining_; }

  // Starts again at the first byte of the range, keeping the buffer.
  void restart() noexcept;

 private:
  const UploadSource* source_;
  std::uint64_t start_;
  std::uint64_t length_;
  std::uint64_t offset_;
  std::uint64_t remaining_;
  std::vector<std::byte> buffer_;
  bool ended_ = false;
};

}  // namespace lanternwick::transfer

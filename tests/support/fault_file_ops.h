#pragma once
// FaultFileOps: the real file operations, except those a test tells to fail. Each operation can be
// set to fail with an errno on its next N calls (or on every call), and every call is counted, so
// a test can make a rename fail, a write or sync report a full disk, or take the no-replace rename
// away as a file system without it would.
//
// It also keeps what a power cut would lose: the byte ranges written with pwrite since the last
// fdatasync or fsync of their file (files told apart by the path they were opened with).
// unsynced_bytes() answers how much of a range is still only in memory, drop_unsynced() turns
// those bytes into zeros as a crash before the sync would leave them (a pre-allocated part file
// reads as zeros where nothing reached the disk). Write-back hints sync nothing. A sync covers
// only the writes that finished before it began: one that lands while a sync runs on another
// thread stays unsynced.
//
// Any thread may call it (the range workers do); the set-up calls come from the test thread.

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/fs/file_ops.h"

namespace lanternwick::testing {

class FaultFileOps : public fs::PosixFileOps {
 public:
  enum class Op : std::size_t {
    open,
    read,
    write,
    pwrite,
    set_size,
    reserve,
    fdatasync,
    fsync,
    start_writeback,
    rename,
    rename_noreplace,
    link,
    unlink,
    sync_directory,
    count_
  };
  static constexpr int kAlways = -1;

  // The next `times` calls of `op` (every call with kAlways) fail with `errno_value` and do
  // nothing.
  void fail(Op op, int errno_value, int times = kAlways) {
    std::lock_guard lock(mutex_);
    faults_[index(op)] = {errno_value, times};
  }
  void heal(Op op) {
    std::lock_guard lock(mutex_);
    faults_[index(op)] = {};
  }
  // Calls of `op` so far, failed ones included.
  int calls(Op op) const {
    std::lock_guard lock(mutex_);
    return calls_[index(op)];
  }

  // Bytes of start..end (inclusive) of `path` written since its last sync.
  std::uint64_t unsynced_bytes(const std::filesystem::path& path, std::uint64_t start,
                               std::uint64_t end) const {
    std::lock_guard lock(mutex_);
    std::uint64_t total = 0;
    const auto found = unsynced_.find(path.string());
    if (found == unsynced_.end()) return 0;
    for (const auto& [from, to, order] : found->second) {
      const std::uint64_t lo = std::max(from, start);
      const std::uint64_t hi = std::min(to, end + 1);
      if (hi > lo) total += hi - lo;
    }
    return total;
  }
  // What a crash now would do to `path`: its unsynced bytes become zeros.
  void drop_unsynced(const std::filesystem::path& path) {
    std::vector<Written> lost;
    {
      std::lock_guard lock(mutex_);
      lost = std::move(unsynced_[path.string()]);
      unsynced_.erase(path.string());
    }
    auto fd = PosixFileOps::open(path, O_WRONLY, 0);
    if (!fd) return;
    for (const auto& [from, to, order] : lost) {
      const std::vector<std::byte> zeros(to - from);
      (void)PosixFileOps::pwrite(*fd, zeros, from);
    }
    PosixFileOps::close(*fd);
  }

  fs::SysResult<int> open(const std::filesystem::path& path, int flags, mode_t mode) override {
    if (auto e = hit(Op::open)) return std::unexpected(*e);
    auto fd = PosixFileOps::open(path, flags, mode);
    if (fd) {
      std::lock_guard lock(mutex_);
      paths_[*fd] = path.string();
    }
    return fd;
  }
  void close(int fd) noexcept override {
    {
      std::lock_guard lock(mutex_);
      paths_.erase(fd);
    }
    PosixFileOps::close(fd);
  }
  fs::SysResult<std::size_t> read(int fd, std::span<std::byte> buffer) override {
    if (auto e = hit(Op::read)) return std::unexpected(*e);
    return PosixFileOps::read(fd, buffer);
  }
  // A read wherever it starts: counted and failed as Op::read.
  fs::SysResult<std::size_t> pread(int fd, std::span<std::byte> buffer,
                                   std::uint64_t offset) override {
    if (auto e = hit(Op::read)) return std::unexpected(*e);
    return PosixFileOps::pread(fd, buffer, offset);
  }
  fs::SysResult<std::size_t> write(int fd, std::span<const std::byte> bytes) override {
    if (auto e = hit(Op::write)) return std::unexpected(*e);
    return PosixFileOps::write(fd, bytes);
  }
  fs::SysResult<std::size_t> pwrite(int fd, std::span<const std::byte> bytes,
                                    std::uint64_t offset) override {
    if (auto e = hit(Op::pwrite)) return std::unexpected(*e);
    auto n = PosixFileOps::pwrite(fd, bytes, offset);
    if (n && *n > 0) {
      std::lock_guard lock(mutex_);
      if (const auto path = paths_.find(fd); path != paths_.end()) {
        unsynced_[path->second].push_back(Written{offset, offset + *n, next_write_++});
      }
    }
    return n;
  }
  fs::SysResult<void> set_size(int fd, std::uint64_t size) override {
    if (auto e = hit(Op::set_size)) return std::unexpected(*e);
    return PosixFileOps::set_size(fd, size);
  }
  fs::SysResult<void> reserve(int fd, std::uint64_t offset, std::uint64_t length) override {
    if (auto e = hit(Op::reserve)) return std::unexpected(*e);
    return PosixFileOps::reserve(fd, offset, length);
  }
  fs::SysResult<void> fdatasync(int fd) override {
    if (auto e = hit(Op::fdatasync)) return std::unexpected(*e);
    const std::uint64_t before = writes_so_far();
    return synced(fd, before, PosixFileOps::fdatasync(fd));
  }
  fs::SysResult<void> fsync(int fd) override {
    if (auto e = hit(Op::fsync)) return std::unexpected(*e);
    const std::uint64_t before = writes_so_far();
    return synced(fd, before, PosixFileOps::fsync(fd));
  }
  fs::SysResult<void> start_writeback(int fd, std::uint64_t offset, std::uint64_t length) override {
    if (auto e = hit(Op::start_writeback)) return std::unexpected(*e);
    return PosixFileOps::start_writeback(fd, offset, length);
  }
  fs::SysResult<void> rename(const std::filesystem::path& from,
                             const std::filesystem::path& to) override {
    if (auto e = hit(Op::rename)) return std::unexpected(*e);
    return PosixFileOps::rename(from, to);
  }
  fs::SysResult<void> rename_noreplace(const std::filesystem::path& from,
                                       const std::filesystem::path& to) override {
    if (auto e = hit(Op::rename_noreplace)) return std::unexpected(*e);
    return PosixFileOps::rename_noreplace(from, to);
  }
  fs::SysResult<void> link(const std::filesystem::path& from,
                           const std::filesystem::path& to) override {
    if (auto e = hit(Op::link)) return std::unexpected(*e);
    return PosixFileOps::link(from, to);
  }
  fs::SysResult<void> unlink(const std::filesystem::path& path) override {
    if (auto e = hit(Op::unlink)) return std::unexpected(*e);
    return PosixFileOps::unlink(path);
  }
  fs::SysResult<void> sync_directory(const std::filesystem::path& folder) override {
    if (auto e = hit(Op::sync_directory)) return std::unexpected(*e);
    return PosixFileOps::sync_directory(folder);
  }

 private:
  struct Fault {
    int errno_value = 0;
    int remaining = 0;
  };
  static constexpr std::size_t index(Op op) { return static_cast<std::size_t>(op); }

  // One pwrite's range, [from, to), and its place among all writes.
  struct Written {
    std::uint64_t from;
    std::uint64_t to;
    std::uint64_t order;
  };

  std::uint64_t writes_so_far() const {
    std::lock_guard lock(mutex_);
    return next_write_;
  }

  // Everything written to the file before a successful sync began is on the disk.
  fs::SysResult<void> synced(int fd, std::uint64_t writes_before, fs::SysResult<void> result) {
    if (result) {
      std::lock_guard lock(mutex_);
      if (const auto path = paths_.find(fd); path != paths_.end()) {
        if (const auto ranges = unsynced_.find(path->second); ranges != unsynced_.end()) {
          std::erase_if(ranges->second,
                        [&](const Written& w) { return w.order < writes_before; });
        }
      }
    }
    return result;
  }

  std::optional<int> hit(Op op) {
    std::lock_guard lock(mutex_);
    ++calls_[index(op)];
    Fault& fault = faults_[index(op)];
    if (fault.remaining == 0) return std::nullopt;
    if (fault.remaining > 0) --fault.remaining;
    return fault.errno_value;
  }

  mutable std::mutex mutex_;
  std::array<Fault, static_cast<std::size_t>(Op::count_)> faults_{};  // guarded by mutex_
  std::array<int, static_cast<std::size_t>(Op::count_)> calls_{};     // guarded by mutex_
  std::map<int, std::string> paths_;                                  // guarded by mutex_
  // guarded by mutex_; per path, the ranges written since its last sync
  std::map<std::string, std::vector<Written>> unsynced_;
  std::uint64_t next_write_ = 0;  // guarded by mutex_
};

}  // namespace lanternwick::testing

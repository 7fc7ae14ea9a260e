#pragma once
// FaultFileOps: the real file operations, except those a test tells to fail. Each operation can be
// set to fail with an errno on its next N calls (or on every call), and every call is counted, so
// a test can make a rename fail, a write or sync report a full disk, or take the no-replace rename
// away as a file system without it would. Used from the test thread only.

#include <array>
#include <cstddef>
#include <optional>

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
    fdatasync,
    fsync,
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
    faults_[index(op)] = {errno_value, times};
  }
  void heal(Op op) { faults_[index(op)] = {}; }
  // Calls of `op` so far, failed ones included.
  int calls(Op op) const { return calls_[index(op)]; }

  fs::SysResult<int> open(const std::filesystem::path& path, int flags, mode_t mode) override {
    if (auto e = hit(Op::open)) return std::unexpected(*e);
    return PosixFileOps::open(path, flags, mode);
  }
  fs::SysResult<std::size_t> read(int fd, std::span<std::byte> buffer) override {
    if (auto e = hit(Op::read)) return std::unexpected(*e);
    return PosixFileOps::read(fd, buffer);
  }
  fs::SysResult<std::size_t> write(int fd, std::span<const std::byte> bytes) override {
    if (auto e = hit(Op::write)) return std::unexpected(*e);
    return PosixFileOps::write(fd, bytes);
  }
  fs::SysResult<std::size_t> pwrite(int fd, std::span<const std::byte> bytes,
                                    std::uint64_t offset) override {
    if (auto e = hit(Op::pwrite)) return std::unexpected(*e);
    return PosixFileOps::pwrite(fd, bytes, offset);
  }
  fs::SysResult<void> set_size(int fd, std::uint64_t size) override {
    if (auto e = hit(Op::set_size)) return std::unexpected(*e);
    return PosixFileOps::set_size(fd, size);
  }
  fs::SysResult<void> fdatasync(int fd) override {
    if (auto e = hit(Op::fdatasync)) return std::unexpected(*e);
    return PosixFileOps::fdatasync(fd);
  }
  fs::SysResult<void> fsync(int fd) override {
    if (auto e = hit(Op::fsync)) return std::unexpected(*e);
    return PosixFileOps::fsync(fd);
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

  std::optional<int> hit(Op op) {
    ++calls_[index(op)];
    Fault& fault = faults_[index(op)];
    if (fault.remaining == 0) return std::nullopt;
    if (fault.remaining > 0) --fault.remaining;
    return fault.errno_value;
  }

  std::array<Fault, static_cast<std::size_t>(Op::count_)> faults_{};
  std::array<int, static_cast<std::size_t>(Op::count_)> calls_{};
};

}  // namespace lanternwick::testing

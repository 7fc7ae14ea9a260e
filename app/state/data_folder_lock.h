#pragma once
// DataFolderLock: one process at a time over a data folder.
//
// Two processes over one "state.db" would each run restart recovery and restore, marking the
// other's live transfers failed and writing the same part files. The single-instance hand-over
// normally prevents that, but it can be unavailable (its folder refused); this lock holds
// independently of it. It is an exclusive flock on "state.lock" beside "state.db", taken before
// the state is built and held for the life of the process (the kernel releases it however the
// process ends, so a crashed run never blocks the next one).
//
// Main thread, during start-up.

#include <filesystem>
#include <string_view>

#include "core/error/error.h"

namespace lanternwick::app {

inline constexpr std::string_view kDataFolderLockName = "state.lock";

class DataFolderLock {
 public:
  DataFolderLock(DataFolderLock&& other) noexcept;
  DataFolderLock& operator=(DataFolderLock&&) = delete;
  DataFolderLock(const DataFolderLock&) = delete;
  ~DataFolderLock();

  // Takes the lock of `data_dir` without waiting. Fails with kind state and the text "another
  // Lanternwick process is using the data folder <data_dir>" when another process holds it, or
  // with kind io when the lock file cannot be opened or locked.
  static Result<DataFolderLock> take(const std::filesystem::path& data_dir);

 private:
  explicit DataFolderLock(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace lanternwick::app

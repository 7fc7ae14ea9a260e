/*
 * Collects log lines in memory and appends them to one file per UTC day. append() compares each
 * line's day with that of the open file and, when they differ, writes the buffer out before
 * switch_to() changes the descriptor, so earlier lines stay in the file they were buffered for.
 * The destructor flushes and then closes. Nothing here locks, so calls on one object must not
 * overlap.
 */
#include "app/logging/daily_log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "app/platform/private_files.h"
#include "core/fs/file_ops.h"

namespace lanternwick::app {
namespace {

// floor rounds towards the past, so 1969-12-31T23:00 stays on 1969-12-31 where truncation would
// give 1970-01-01.
std::chrono::sys_days day_of(DailyLogFile::TimePoint at) {
  return std::chrono::floor<std::chrono::days>(at);
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may accept only part: if it takes 60 of 100 bytes, the next round offers the remaining
    // 40.
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to report it: the lines are lost
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

DailyLogFile::DailyLogFile(std::filesystem::path folder, std::string prefix)
    : folder_(std::move(folder)), prefix_(std::move(prefix)) {}

DailyLogFile::~DailyLogFile() {
  flush();
  if (fd_ >= 0) ::close(fd_);
}

Result<std::unique_ptr<DailyLogFile>> DailyLogFile::open(std::filesystem::path folder,
                                                         std::string prefix, TimePoint now) {
  std::unique_ptr<DailyLogFile> file(new DailyLogFile(std::move(folder), std::move(prefix)));
  if (auto opened = file->switch_to(day_of(now)); !opened) return fail(opened.error());
  return file;
}

std::string DailyLogFile::file_name(std::string_view prefix, TimePoint at) {
  std::chrono::year_month_day ymd{day_of(at)};
  char date[16];
  std::snprintf(date, sizeof date, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  std::string name(prefix);
  name += '.';
  name += date;
  return name;
}

Result<void> DailyLogFile::switch_to(std::chrono::sys_days day) {
  const auto path = folder_ / file_name(prefix_, day);
  // O_APPEND makes a restart on the same day continue the file instead of overwriting it;
  // O_NOFOLLOW makes the open fail when the file name is a symbolic link.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return fail(
        CoreError::io("create log file failed: " + path.string() + ": " + fs::errno_text(errno)));
  }
  // A file an earlier version left readable by others is tightened; one that is not ours keeps
  // its mode.
  (void)make_descriptor_private(fd);
  // The old descriptor is closed only once the new one is open. After a failed open, fd_ and day_
  // are unchanged, so the next line of the new day tries again.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  day_ = day;
  return {};
}

void DailyLogFile::append(std::string_view line, TimePoint at) {
  const auto day = day_of(at);
  // An earlier day counts as a change too: a line stamped 23:59 that arrives after midnight's
  // first line reopens the previous file.
  if (day != day_ || fd_ < 0) {
    flush();
    // A day whose file cannot be opened keeps writing into the last one.
    (void)switch_to(day);
  }
  buffer_ += line;
  // Checked after the line is added, so the buffer can pass 65,536 bytes by up to one line.
  if (buffer_.size() >= 64 * 1024) flush();
}

void DailyLogFile::flush() {
  if (buffer_.empty() || fd_ < 0) return;
  write_all(fd_, buffer_);
  buffer_.clear();
}

}  // namespace lanternwick::app

/*
 * Turns start at sign-in on and off through one file. The constructor works out the file's path
 * once from the environment, and is_enabled, enable and disable then act on that path, so the file
 * itself is the only record of the setting. enable builds the whole text first and hands it to a
 * writer that puts it in place by rename.
 */
#include "app/platform/autostart_entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

#include "app/platform/desktop_entry.h"
#include "core/text/utf8.h"

namespace lanternwick::app {
namespace {

// An empty or relative XDG_CONFIG_HOME falls through to HOME: with "conf" and HOME=/h/u the answer
// is /h/u/.config.
std::optional<std::filesystem::path> config_home(const EnvReader& env) {
  if (auto xdg = env("XDG_CONFIG_HOME")) {
    std::filesystem::path p(*xdg);
    if (p.is_absolute()) return p;
  }
  if (auto home = env("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / ".config";
  }
  return std::nullopt;
}

// Takes the error number as an argument so that callers can save errno before clean-up calls
// change it. The path's bytes need not be UTF-8, hence the lossy decoding.
std::string failure(std::string_view what, const std::filesystem::path& path, int error) {
  return std::string(what) + " " + text::decode_utf8_lossy(path.native()) + ": " +
         std::strerror(error);
}

std::string entry_text(const std::filesystem::path& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quarrytide Lanternwick\n"
         "Exec=" +
         desktop_exec_argument(program.native()) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

// Writes `bytes` to `path` through a synced temporary file renamed over it.
host::FacilityResult<void> write_atomically(const std::filesystem::path& path,
                                            const std::string& bytes) {
  const std::filesystem::path temporary = path.string() + ".tmp";
  // O_NOFOLLOW makes the open fail when the temporary name is a symbolic link, instead of writing
  // to the link's target.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                        0644);
  if (fd < 0) return std::unexpected(failure("cannot write", temporary, errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so EIO stands in for it.
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(temporary.c_str());
      return std::unexpected(failure("cannot write", temporary, error));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(failure("cannot write", temporary, error));
  }
  // Both names are in one folder, so this replaces an existing entry in a single step: a reader
  // finds the old text or the new, never part of one.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(failure("cannot write", path, error));
  }
  return {};
}

}  // namespace

AutostartEntry::AutostartEntry(std::filesystem::path program, const EnvReader& env)
    : program_(std::move(program)) {
  // Without a base folder entry_ stays empty: is_enabled then answers false, enable fails and
  // disable succeeds.
  if (auto base = config_home(env)) entry_ = *base / "autostart" / std::string(kAutostartEntryName);
}

std::optional<std::filesystem::path> AutostartEntry::own_program() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

// Hidden=true counts only inside the [Desktop Entry] group; the same line under another group is
// passed over. A file that cannot be opened counts as not enabled.
host::FacilityResult<bool> AutostartEntry::is_enabled() {
  if (!entry_) return false;
  std::ifstream in(*entry_);
  if (!in) return false;
  std::string line;
  bool in_main_group = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("[")) {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (in_main_group && line == "Hidden=true") return false;
  }
  return true;
}

host::FacilityResult<void> AutostartEntry::enable() {
  if (!entry_) return std::unexpected(std::string("no configuration folder for autostart"));
  std::error_code error;
  std::filesystem::create_directories(entry_->parent_path(), error);
  if (error) return std::unexpected(failure("cannot create", entry_->parent_path(), error.value()));
  return write_atomically(*entry_, entry_text(program_));
}

host::FacilityResult<void> AutostartEntry::disable() {
  if (!entry_) return {};
  if (::unlink(entry_->c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(failure("cannot remove", *entry_, errno));
  }
  return {};
}

}  // namespace lanternwick::app

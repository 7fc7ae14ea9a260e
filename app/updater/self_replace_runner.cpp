/*
 * Installs an update by writing it beside the running program, renaming it over that program and
 * executing it in this process. A failure up to and including the rename leaves the old program in
 * place, and a staged file already created is unlinked. After the rename there is no way back: a
 * failing exec is reported as an update that is installed but not started.
 */
#include "app/updater/self_replace_runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>
#include <vector>

#include "app/logging/logging.h"
#include "app/updater/stale_files.h"
#include "core/fs/file_ops.h"

namespace lanternwick::updater {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

std::string failure(std::string_view what, const std::filesystem::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + fs::errno_text(error);
}

}  // namespace

host::FacilityResult<void> replace_executable(const std::filesystem::path& target,
                                              std::span<const std::byte> bytes) {
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) {
    return std::unexpected(failure("could not inspect", target, errno));
  }
  if (!S_ISREG(info.st_mode)) {
    return std::unexpected("the program to replace is not a regular file: " + target.string());
  }

  const std::string prefix = std::string(".") + target.filename().native() + ".update-";
  remove_stale_staged_files(target.parent_path(), prefix);
  std::string name = (target.parent_path() / (prefix + "XXXXXX")).string();
  // mkostemp overwrites the X's in place, so it gets a writable, null-terminated copy, and the
  // real name is read back from that copy.
  std::vector<char> pattern(name.begin(), name.end());
  pattern.push_back('\0');
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(failure("could not write the update beside", target, errno));
  const std::filesystem::path staged(pattern.data());
  fs::File file(fs::default_file_ops(), fd);

  // `error` arrives as a value because the close and unlink here may change errno.
  auto fail = [&](std::string_view what, int error) -> host::FacilityResult<void> {
    file.close();
    ::unlink(staged.c_str());
    return std::unexpected(failure(what, staged, error));
  };
  if (auto written = file.write_all(bytes); !written)
    return fail("could not write", written.error());
  // mkostemp creates the file with mode 0600, which cannot be executed. The mask carries over
  // permission bits such as 0755 but not set-user-ID or set-group-ID.
  if (::fchmod(file.fd(), info.st_mode & 0777) != 0)
    return fail("could not set the mode of", errno);
  // Synced before the rename, or a power loss could leave the program's name on a file whose bytes
  // never reached the disk.
  if (auto synced = file.fsync(); !synced) return fail("could not sync", synced.error());
  file.close();
  if (::rename(staged.c_str(), target.c_str()) != 0) return fail("could not move", errno);
  // The new name is in place; a failed folder sync only weakens durability across a power loss.
  (void)fs::default_file_ops().sync_directory(target.parent_path());
  return {};
}

host::FacilityResult<void> SelfReplaceRunner::install(std::span<const std::byte> package) {
  std::error_code error;
  // Read once, before the replacement: afterwards the link refers to the old, unlinked file and
  // reads with " (deleted)" at its end, so this path is kept for execv.
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("could not find the running program: " + error.message());
  if (self.string().ends_with(kDeletedSuffix)) {
    return std::unexpected("the running program was removed; install the update by hand");
  }
  if (auto replaced = replace_executable(self, package); !replaced) return replaced;

  (void)app::flush_log(std::chrono::seconds(2));
  const std::string program = self.string();
  char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
  ::execv(program.c_str(), argv);
  return std::unexpected("the update is installed but could not be started (" +
                         fs::errno_text(errno) + "); start the application again");
}

}  // namespace lanternwick::updater

#pragma once
// UserFolders: the three folders of the user's desktop that the download commands start from,
// behind one interface so that tests can fix them.
//
//   home       $HOME when it is set and not empty, else the home folder of the user's password
//              entry (getpwuid_r); none when neither gives one.
//   downloads  XDG_DOWNLOAD_DIR of "user-dirs.dirs" in the desktop's config folder
//              ($XDG_CONFIG_HOME when it is an absolute path, else home + ".config"); a value
//              "$HOME/<rest>" is read under the home folder, an absolute value as it is; anything
//              else ("$HOME/" alone, which switches the folder off, "$HOME", a relative path,
//              another variable) is passed over; of the entries left the last one wins. No entry
//              or an unreadable file gives none.
//   current    the process's working folder (getcwd), or the operating system's error text.
//
// Nothing is created and nothing is checked for existence: the answers are only paths. Every
// call reads the environment and the file afresh, so a change the user makes shows at the next
// call. Implementations are safe to call from any thread.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform/environment.h"

namespace lanternwick::app {

class UserFolders {
 public:
  virtual ~UserFolders() = default;
  virtual std::optional<std::filesystem::path> home_dir() const = 0;
  virtual std::optional<std::filesystem::path> download_dir() const = 0;
  virtual std::expected<std::filesystem::path, std::string> current_dir() const = 0;
};

// The real folders, read through `env` (and the password database and the working folder of the
// process).
std::shared_ptr<UserFolders> system_user_folders(EnvReader env = process_environment());

// Fixed answers (tests): none for a folder that is left empty; `current_dir_error` stands in for
// the working folder when `current` is empty.
struct FixedFolderValues {
  std::optional<std::filesystem::path> home = std::nullopt;
  std::optional<std::filesystem::path> downloads = std::nullopt;
  std::optional<std::filesystem::path> current = std::nullopt;
  std::string current_dir_error = "No such file or directory";
};
std::shared_ptr<UserFolders> fixed_user_folders(FixedFolderValues values);

// The XDG_DOWNLOAD_DIR entry of a "user-dirs.dirs" text, as `download_dir` reads it (see above);
// `home` is needed for a "$HOME/..." value.
std::optional<std::filesystem::path> parse_user_dirs_download(
    std::string_view text, const std::optional<std::filesystem::path>& home);

}  // namespace lanternwick::app

#include "app/platform/data_dirs.h"

#include <optional>
#include <system_error>

#include "app/platform/private_files.h"

namespace lanternwick::app {
namespace {

// The desktop's per-user data folder, as the XDG base-directory rules give it.
std::optional<std::filesystem::path> user_data_home(const EnvReader& env) {
  if (auto xdg = env("XDG_DATA_HOME")) {
    std::filesystem::path p(*xdg);
    if (p.is_absolute()) return p;
  }
  if (auto home = env("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / ".local" / "share";
  }
  return std::nullopt;
}

// The folder 0700 (its parents as the umask makes them): what it holds is the user's alone. A
// folder that is not ours to tighten is left to whoever opens a file in it.
void create_privately(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::create_directories(folder.parent_path(), ignored);
  (void)make_private_folder(folder);
}

}  // namespace

std::optional<std::filesystem::path> per_user_app_data_dir(const EnvReader& env) {
  auto base = user_data_home(env);
  if (!base) return std::nullopt;
  auto folder = *base / std::filesystem::path(kDataSubfolder);
  create_privately(folder);
  return folder;
}

std::filesystem::path app_data_dir(const EnvReader& env) {
  return per_user_app_data_dir(env).value_or(".");
}

std::filesystem::path log_dir(const EnvReader& env) {
  auto folder = app_data_dir(env) / std::filesystem::path(kLogSubfolder);
  create_privately(folder);
  return folder;
}

}  // namespace lanternwick::app

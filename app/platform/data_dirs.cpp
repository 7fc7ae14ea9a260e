#include "app/platform/data_dirs.h"

#include <optional>
#include <system_error>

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

void create_quietly(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
}

}  // namespace

std::optional<std::filesystem::path> per_user_app_data_dir(const EnvReader& env) {
  auto base = user_data_home(env);
  if (!base) return std::nullopt;
  auto folder = *base / std::filesystem::path(kDataSubfolder);
  create_quietly(folder);
  return folder;
}

std::filesystem::path app_data_dir(const EnvReader& env) {
  return per_user_app_data_dir(env).value_or(".");
}

std::filesystem::path log_dir(const EnvReader& env) {
  auto folder = app_data_dir(env) / std::filesystem::path(kLogSubfolder);
  create_quietly(folder);
  return folder;
}

}  // namespace lanternwick::app

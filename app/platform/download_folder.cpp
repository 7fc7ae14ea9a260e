#include "app/platform/download_folder.h"

#include <optional>

#include "core/text/utf8.h"

namespace lanternwick::app {
namespace {

// "~", "~/rest" or "~\rest": the rest after the tilde and its separator ("" for the lone tilde);
// none for every other text.
std::optional<std::string_view> home_relative_rest(std::string_view text) {
  if (text == "~") return std::string_view{};
  if (text.size() >= 2 && text[0] == '~' && (text[1] == '/' || text[1] == '\\')) {
    return text.substr(2);
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path default_download_dir(const UserFolders& folders) {
  if (folders.home_dir()) {
    if (auto downloads = folders.download_dir()) return *downloads;
    return *folders.home_dir() / std::string(kDownloadsFolderName);
  }
  if (auto current = folders.current_dir()) return *current;
  return ".";
}

std::expected<std::filesystem::path, std::string> resolve_download_destination(
    std::string_view text, const std::filesystem::path& default_dir, const UserFolders& folders) {
  const std::string_view trimmed = text::trim_white_space(text);
  if (trimmed.empty()) return default_dir;

  const auto home = folders.home_dir();
  if (auto rest = home_relative_rest(trimmed)) {
    if (!home) return std::unexpected(std::string(kHomeUnavailable));
    // Already placed under the home folder: a relative $HOME must not be joined twice.
    if (rest->empty()) return *home;
    return *home / std::string(*rest);
  }

  const std::filesystem::path path{std::string(trimmed)};
  if (path.native().starts_with('/')) return path;
  if (home) return *home / path;
  auto current = folders.current_dir();
  if (!current) return std::unexpected(std::string(kResolveCurrentDirFailed) + current.error());
  return *current / path;
}

}  // namespace lanternwick::app

/*
 * Answers where the user's home, download and working folders are, either from the live system or
 * from values fixed in advance. The live answers build on each other: the home folder comes from
 * the environment or the password database, it helps to locate the desktop's config file, and it
 * also completes home-relative entries found there. The parser is a free function over plain text,
 * so it can run without any file. Nothing is cached between calls.
 */
#include "app/platform/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

namespace lanternwick::app {
namespace {

constexpr std::string_view kDownloadKey = "XDG_DOWNLOAD_DIR";
constexpr std::string_view kHomePrefix = "$HOME/";

std::string_view trim_blanks(std::string_view text) {
  // Carriage returns count as blanks, so lines that end in CRLF parse like those that end in LF.
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The file is written for a shell: a backslash keeps the character after it.
std::string shell_unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The index steps onto the kept character, so an escaped backslash yields one backslash and is
    // not read as a new escape. A lone backslash at the very end is copied as it is.
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

std::optional<std::filesystem::path> password_entry_home() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it has no suggestion. From the 4096 fallback, the six rounds try 4096,
  // 8192 and so on up to 131072 bytes.
  std::size_t size = suggested > 0 ? static_cast<std::size_t>(suggested) : 4096;
  // The entry may not fit the suggested size; grow a few times, then give up.
  for (int round = 0; round < 6; ++round, size *= 2) {
    // The strings of the entry point into this buffer, so pw_dir must be copied into a path before
    // the round ends.
    std::vector<char> buffer(size);
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE) continue;
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
      return std::nullopt;
    }
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

class SystemUserFolders final : public UserFolders {
 public:
  explicit SystemUserFolders(EnvReader env) : env_(std::move(env)) {}

  std::optional<std::filesystem::path> home_dir() const override {
    // A HOME that is set but empty counts as missing and falls through to the password entry.
    if (auto home = env_("HOME"); home && !home->empty()) return std::filesystem::path(*home);
    return password_entry_home();
  }

  std::optional<std::filesystem::path> download_dir() const override {
    const auto home = home_dir();
    std::filesystem::path config;
    // A relative XDG_CONFIG_HOME is ignored in favour of the home folder. With an absolute one the
    // file is read even when no home is known; absolute entries then still work, and home-relative
    // ones are passed over.
    if (auto xdg = env_("XDG_CONFIG_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
      config = *xdg;
    } else if (home) {
      config = *home / ".config";
    } else {
      return std::nullopt;
    }
    std::ifstream file(config / "user-dirs.dirs", std::ios::binary);
    if (!file) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    if (file.bad()) return std::nullopt;
    return parse_user_dirs_download(text, home);
  }

  std::expected<std::filesystem::path, std::string> current_dir() const override {
    std::error_code error;
    auto path = std::filesystem::current_path(error);
    if (error) return std::unexpected(error.message());
    return path;
  }

 private:
  EnvReader env_;
};

class FixedUserFolders final : public UserFolders {
 public:
  explicit FixedUserFolders(FixedFolderValues values) : values_(std::move(values)) {}

  std::optional<std::filesystem::path> home_dir() const override { return values_.home; }
  std::optional<std::filesystem::path> download_dir() const override { return values_.downloads; }
  std::expected<std::filesystem::path, std::string> current_dir() const override {
    if (values_.current) return *values_.current;
    return std::unexpected(values_.current_dir_error);
  }

 private:
  FixedFolderValues values_;
};

}  // namespace

std::optional<std::filesystem::path> parse_user_dirs_download(
    std::string_view text, const std::optional<std::filesystem::path>& home) {
  std::optional<std::filesystem::path> found;
  while (!text.empty()) {
    const auto end = text.find('\n');
    // On a last line without a newline, `end` is npos and substr takes all that remains; the next
    // statement then empties `text`, which ends the loop.
    std::string_view line = trim_blanks(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);

    if (line.empty() || line.front() == '#') continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || trim_blanks(line.substr(0, equals)) != kDownloadKey) {
      continue;
    }
    std::string_view value = trim_blanks(line.substr(equals + 1));
    // The size check keeps a value that is a single quote mark from being taken for both the
    // opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (value.starts_with(kHomePrefix)) {
      value.remove_prefix(kHomePrefix.size());
      // "$HOME/" alone is how the user switches the folder off.
      if (value.empty() || !home) continue;
      found = *home / shell_unescape(value);
    } else if (value.starts_with('/')) {
      found = std::filesystem::path(shell_unescape(value));
    }
  }
  return found;
}

std::shared_ptr<UserFolders> system_user_folders(EnvReader env) {
  return std::make_shared<SystemUserFolders>(std::move(env));
}

std::shared_ptr<UserFolders> fixed_user_folders(FixedFolderValues values) {
  return std::make_shared<FixedUserFolders>(std::move(values));
}

}  // namespace lanternwick::app

/*
 * Rebuilds the real bytes of a path one name at a time, left to right, in `actual`. Each name is
 * looked up inside the folder found so far, so a wrong step would spoil the later ones, and a name
 * without a match ends the search.
 */
#include "app/commands/groups/undecoded_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "core/text/utf8.h"

namespace lanternwick::commands {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

std::string joined(const std::string& folder, std::string_view name) {
  std::string out = folder;
  // An empty folder gets no slash, which keeps a relative path relative, and the root "/" is not
  // doubled.
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

// The name in `folder` that is not UTF-8 and reads as `shown` once decoded lossily.
std::optional<std::string> undecoded_name(const std::string& folder, std::string_view shown) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.empty() ? "." : folder.c_str()));
  if (!dir) return std::nullopt;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    // Different byte names can decode to the same text; the first one the listing returns is
    // taken.
    if (!text::is_valid_utf8(name) && text::decode_utf8_lossy(name) == shown) {
      return std::string(name);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<UndecodedPath> find_undecoded_path(std::string_view shown) {
  if (shown.find(kReplacement) == std::string_view::npos) return std::nullopt;
  UndecodedPath found;
  std::string actual = shown.starts_with('/') ? "/" : "";
  std::size_t at = 0;
  while (at < shown.size()) {
    std::size_t end = shown.find('/', at);
    if (end == std::string_view::npos) end = shown.size();
    const std::string_view name = shown.substr(at, end - at);
    // When no slash follows, `end` is the size, so this steps past it and ends the loop.
    at = end + 1;
    if (name.empty()) continue;
    // Trailing slashes do not count as a further name: in "a/b/" the name b ends at 3 with only a
    // slash left, so it is the last, while a ends at 1 and b still follows.
    const bool last = shown.find_first_not_of('/', end) == std::string_view::npos;
    std::string candidate = joined(actual, name);
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) == 0) {
      actual = std::move(candidate);
      continue;
    }
    if (name.find(kReplacement) == std::string_view::npos) return std::nullopt;
    auto undecoded = undecoded_name(actual, name);
    if (!undecoded) return std::nullopt;
    actual = joined(actual, *undecoded);
    (last ? found.name_not_unicode : found.folder_not_unicode) = true;
  }
  if (!found.name_not_unicode && !found.folder_not_unicode) return std::nullopt;
  struct stat st {};
  if (::lstat(actual.c_str(), &st) != 0) return std::nullopt;
  found.is_folder = S_ISDIR(st.st_mode);
  found.is_link = S_ISLNK(st.st_mode);
  return found;
}

}  // namespace lanternwick::commands

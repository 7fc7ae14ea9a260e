#include "core/fs/path_names.h"

namespace lanternwick::fs {

PathNames path_names(std::string_view path) {
  PathNames out;
  out.absolute = !path.empty() && path.front() == '/';
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(at, end - at);
    if (!name.empty() && name != ".") out.names.push_back(name);
    at = end + 1;
  }
  return out;
}

std::optional<std::string_view> last_path_name(std::string_view path) {
  // From the end: every file of a batch asks, and only the last name matters.
  std::size_t end = path.size();
  while (end > 0) {
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view name = path.substr(begin, end - begin);
    if (!name.empty() && name != ".") {
      if (name == "..") return std::nullopt;
      return name;
    }
    if (slash == std::string_view::npos) break;
    end = slash;
  }
  return std::nullopt;
}

// Its own identity: "", "/", or names with no empty or "." one among them and no "/" at the end.
bool is_path_identity(std::string_view path) {
  std::size_t at = !path.empty() && path.front() == '/' ? 1 : 0;
  if (at == path.size()) return true;
  for (;;) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(at, end - at);
    if (name.empty() || name == ".") return false;
    if (end == path.size()) return true;
    at = end + 1;
  }
}

std::string path_identity(std::string_view path) {
  // Walked and picked paths are nearly always in their shortest form already.
  if (is_path_identity(path)) return std::string(path);
  const PathNames parts = path_names(path);
  // Names hold no "/" and are never empty, so joining them with "/" cannot make two different
  // sequences meet.
  std::string key = parts.absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.names.size(); ++i) {
    if (i != 0) key += '/';
    key += parts.names[i];
  }
  return key;
}

}  // namespace lanternwick::fs

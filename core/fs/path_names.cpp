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
  const PathNames parts = path_names(path);
  if (parts.names.empty() || parts.names.back() == "..") return std::nullopt;
  return parts.names.back();
}

std::string path_identity(std::string_view path) {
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

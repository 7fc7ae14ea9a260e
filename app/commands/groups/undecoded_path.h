#pragma once
// The file behind a path text that lost bytes on its way to the page.
//
// The pickers and the drop hand paths to the page as text: bytes that are not UTF-8 become U+FFFD
// (decode_utf8_lossy), so such a path comes back naming nothing. find_undecoded_path looks, name by
// name, for the path whose lossy text it is: a name that exists as written is taken as it is; one
// that does not, and holds U+FFFD, is matched against the folder's names that are not UTF-8. It
// tells which of the path's names were not UTF-8, so a selection can refuse that one file for
// what it is instead of reporting it missing.
//
// Reads the file system (lstat, one folder listing per unmatched name); any thread.

#include <optional>
#include <string_view>

namespace lanternwick::commands {

struct UndecodedPath {
  bool name_not_unicode = false;    // the last name
  bool folder_not_unicode = false;  // a folder name above it
  bool is_folder = false;           // the path names a folder
  bool is_link = false;             // the path names a link (not followed)
};

// None when `shown` holds no U+FFFD, names an entry as written, or no path of which it is the
// lossy text exists.
std::optional<UndecodedPath> find_undecoded_path(std::string_view shown);

}  // namespace lanternwick::commands

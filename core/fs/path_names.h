#pragma once
// How a local path text is read as a sequence of names, the Linux way: only "/" separates (a "\"
// is an ordinary character of a name), empty and "." components mean nothing, and ".." is kept as
// it is, never collapsed against the name before it (a link may stand there).
//
// Pure functions over the path's bytes; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick::fs {

struct PathNames {
  bool absolute = false;                // the text begins with "/"
  std::vector<std::string_view> names;  // every component but empty and "." ones; ".." kept
};

// The components of `path`, as views into it.
PathNames path_names(std::string_view path);

// The last name of `path`: none when the path has no name left ("/", ".", "") or ends in "..".
// "a/b/", "a/b/." and "a/./b" all end in "b".
std::optional<std::string_view> last_path_name(std::string_view path);

// A text that two paths share exactly when they name the same components in the same order:
// "x", "x/" and "./x/." share one, "/x" and "x" do not, letter case counts.
std::string path_identity(std::string_view path);

// True when `path` is its own path_identity, as nearly every walked or picked path is: a caller
// that only compares identities can take the text as it is, without a copy.
bool is_path_identity(std::string_view path);

}  // namespace lanternwick::fs

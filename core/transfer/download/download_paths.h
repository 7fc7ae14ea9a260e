#pragma once
// Where the files of a download batch may go, and the folders made for them.
//
// A plan entry names its file with a relative path (or only a file name) chosen by the service.
// Nothing the service sends may place a file outside the destination folder the user chose:
// validate_manifest_relative_path refuses absolute paths, drive prefixes, empty, "." and ".."
// segments and zero bytes (backslashes count as separators), and the planner then walks the
// target below the destination without following symbolic links (inspect_download_target) and
// creates its folders one component at a time, again without following links
// (create_download_folders). The destination folder itself, and the folders above it, are the
// user's choice and are not examined.
//
// All functions run on the calling thread (they are short metadata calls). Any thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/records/download_plan.h"
#include "core/error/error.h"
#include "core/fs/file_ops.h"

namespace lanternwick::transfer {

// A path as text, invalid UTF-8 replaced by U+FFFD (the form stored in rows and shown in errors).
std::string path_text(const std::filesystem::path& path);

// The target of one plan entry: the destination joined with the entry's relative path.
//   1. The text is relativePath trimmed (Unicode White_Space) when that is present and not blank,
//      otherwise fileName as sent; it is trimmed again.
//   2. Empty: invalid_input "download manifest path is empty".
//   3. A zero byte: invalid_input "download manifest path contains a null byte".
//   4. Backslashes become "/".
//   5. A leading "/", or an ASCII letter followed by ":": invalid_input "download manifest path
//      must be relative: {text of step 1}".
//   6. A segment that is empty, "." or "..": invalid_input "download manifest path contains an
//      unsafe segment: {text of step 1}" (so "//", a trailing "/" and a leading "./" are refused;
//      "..." and "a..b" are names).
//   7. A segment of more than 255 bytes, which no folder entry can hold: invalid_input "download
//      manifest path contains a name longer than 255 bytes: {text of step 1}" (refused here,
//      before anything is fetched, instead of at the commit).
//   8. Each segment is appended to the destination as one component.
//   9. A target that, or whose longest side file while it downloads (the part file's resume
//      manifest's temporary file, for a transfer id of 36 characters), is PATH_MAX bytes or
//      longer: invalid_input "download manifest path gives a path longer than 4095 bytes: {text of
//      step 1}" (refused here, instead of as an io error of the first call that meets the path).
Result<std::filesystem::path> validate_manifest_relative_path(
    const std::filesystem::path& destination, const api::DownloadManifestFile& file);

// The components of `path`, without the empty one a trailing separator leaves.
std::vector<std::filesystem::path> path_components(const std::filesystem::path& path);

// The part of `path` below `base` when base's components are the first components of path (and
// path has at least one more), compared component by component; none otherwise.
std::optional<std::filesystem::path> relative_part_below(const std::filesystem::path& base,
                                                         const std::filesystem::path& path);

// True when base's components are the first components of path (path == base included).
bool path_lies_under(const std::filesystem::path& base, const std::filesystem::path& path);

// The walk below `destination` along `relative` (the target's part below it): each longer prefix
// is read with lstat, never following a link.
//   a symbolic link:                     invalid_input "download destination contains a symbolic
//                                        link: {prefix}"
//   the last component exists:           invalid_input "download destination already exists:
//                                        {prefix}"
//   an earlier one exists, not a folder: invalid_input "download folder path is not a directory:
//                                        {prefix}"
//   an earlier one is a folder, or a prefix does not exist: the walk goes on;
//   another failure:                     io "inspect download destination failed for '{prefix}':
//                                        {system text}".
Result<void> inspect_download_target(const std::filesystem::path& destination,
                                     const std::filesystem::path& relative);

// Both functions below sync the folder above each folder they make, through `ops`, so that the
// new folder outlives a power cut as well as the files committed into it later (their commit syncs
// only the file's own folder). A sync the disk failed (folder_sync_lost_entries) fails the call
// like a folder that cannot be made; any other sync failure (a file system that cannot sync a
// folder) only loses that guarantee.

// Creates the folders of `relative_folder` below `destination`, one component at a time through
// directory descriptors opened O_NOFOLLOW, so a link put in the way since the walk is refused
// instead of followed. An empty relative_folder only checks that the destination opens as a
// folder. Failure: io "create download folder failed for '{destination/relative_folder}': {system
// text}".
Result<void> create_download_folders(const std::filesystem::path& destination,
                                     const std::filesystem::path& relative_folder,
                                     fs::FileOps& ops = fs::default_file_ops());

// Creates `destination` with every missing parent (following links, as the user's own folder
// may be one) and answers the folders it made, outermost first. Failure: io "create destination
// failed for '{destination}': {system text}" (also when the destination exists and is not a
// folder, or is one this process may not write to: EACCES, EROFS); the folders made before the
// failure are removed again.
Result<std::vector<std::filesystem::path>> create_destination_folder(
    const std::filesystem::path& destination, fs::FileOps& ops = fs::default_file_ops());

// Removes the folders (outermost first, as create_destination_folder answers them) deepest first,
// each only while it is empty and `in_use` says no one relies on it; stops at the first one that
// stays, since the folders above it then hold it. Never fails.
void remove_created_folders(const std::vector<std::filesystem::path>& folders,
                            const std::function<bool(const std::filesystem::path&)>& in_use);

}  // namespace lanternwick::transfer

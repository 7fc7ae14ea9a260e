#pragma once
// Turning an upload selection (files and folders the user dropped or picked) into the flat list
// of files to queue, each with the room folder it lands in; and the check of the destination
// folder named for the selection.
//
// Paths are local Linux paths: only "/" separates, so a "\" inside a local name is an ordinary
// character, while the room maps "\" to "/" as every client writes it: the destination and every
// walked folder name become room segments that way. "." components mean nothing; ".." is never
// collapsed. "Unicode" below means well-formed UTF-8. Paths shown in
// error texts go through the lossy conversion (ill-formed bytes become U+FFFD).
//
// Ignored names are compared exactly, letter case included; they are skipped silently, as are
// links, pruned folders and repeated paths.
//
// Pure functions of their arguments and the file system; expand_upload_selection blocks on the
// file system and runs on the scan task of the batch command (scan_upload_selection). Any thread.

#include <cstddef>
#include <expected>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick::commands {

inline constexpr std::size_t kUploadBatchLimit = 10000;
inline constexpr std::string_view kUploadBatchLimitText =
    "A single upload batch is limited to 10,000 files. Split this selection by shot or folder and "
    "queue each group separately.";
inline constexpr std::string_view kUnsafeDestinationText =
    "Upload destination contains an unsafe folder segment.";
inline constexpr std::string_view kUnsafeHierarchyText =
    "Upload folder hierarchy contains an unsafe segment.";

// One file to upload: its local path and the room folder it goes to ("a/b": no leading, trailing
// or doubled "/", never empty; none for the room's root); or, with a refusal, one file (or
// selected folder) that cannot be queued and why, which the batch answers as that file's failure.
// The path is the text as found (the selected path, or a walked folder's path, "/" and the name),
// not a std::filesystem::path, which parses its text into a list of names when made: nothing on
// the way to the queue reads more of it than its last name.
struct UploadSelectionEntry {
  std::string path;
  std::optional<std::string> folder_path;
  std::optional<std::string> refusal;

  friend bool operator==(const UploadSelectionEntry&, const UploadSelectionEntry&) = default;
};

// System clutter that is never uploaded: names beginning with "._", and ".DS_Store",
// ".ds_store", "Thumbs.db", "thumbs.db", "desktop.ini", "Desktop.ini", ".Spotlight-V100",
// ".Trashes", ".fseventsd", ".TemporaryItems", ".VolumeIcon.icns",
// ".com.apple.timemachine.donotpresent", "__MACOSX", ".directory". Other dot files stay.
bool is_ignored_upload_name(std::string_view name);
// Folders that are never walked: every name beginning with "." and every ignored name.
bool is_ignored_upload_folder(std::string_view name);

// The destination folder of a selection: none stays none; trimmed of Unicode white space (blank:
// none); "\" becomes "/"; split at "/" with empty segments dropped; a segment "." or ".." fails
// with kUnsafeDestinationText; the rest joined with "/" (nothing left: none). Idempotent.
std::expected<std::optional<std::string>, std::string> validate_upload_destination(
    const std::optional<std::string>& folder_path);

// Thrown out of expand_upload_selection when its stop token is requested: the scan task ended
// abnormally, like any other exception that leaves it.
class UploadScanStopped : public std::runtime_error {
 public:
  UploadScanStopped() : std::runtime_error("the upload folder scan was stopped") {}
};

// The files of `paths` (already cleaned: trimmed, no blanks, no repeats, at most 10,000) for the
// destination `folder_path` (as received), in the order they are found, or the first error text.
// A name that is not Unicode refuses only what it names, as an entry with its refusal (below:
// "refused"), so one odd name never costs the rest of the selection:
//   - the destination's error;
//   - "Read dropped path '{}' failed: {}" when a selected path's metadata cannot be read (the final
//     link not followed), unless it is the lossy text of a path that exists (find_undecoded_path,
//     as the pickers and the drop send such paths): refused as the named thing would be below, or
//     "Folder names must be valid Unicode to upload them." when a folder above it is not Unicode;
//   - a selected link is skipped; a selected folder needs a last name ("Upload folder '{}' has no
//     valid name."; refused when the name is there but not Unicode), is skipped when ignored and
//     walked otherwise; anything else is a file, which needs one too ("Upload path '{}' has no
//     valid filename."; refused with "Upload path '{}' contains a filename that is not valid
//     Unicode." when it is there but not Unicode) and is skipped when its name is ignored, else
//     entered with the normalised destination;
//   - the walk: depth first, a folder's entries in the order the file system lists them, links
//     never followed nor entered, ignored sub-folders pruned (a sub-folder whose name is not
//     Unicode is walked), a folder that cannot be read: "Read upload folder '{}' failed: IO error
//     for operation on {}: {}" (the selected folder, the folder concerned, the cause); each file:
//     a name not in Unicode is refused ("Upload path '{}' contains a filename that is not valid
//     Unicode."), an ignored name is skipped, otherwise its folder is the destination's segments,
//     then the selected folder's name and the sub-folders down to the file, each mapped like the
//     destination ("\" to "/", empty segments dropped); the first of those names that fails
//     decides: the file is refused with "Folder names must be valid Unicode to upload them." for a
//     sub-folder whose name is not, and the expansion fails with kUnsafeHierarchyText for one that
//     yields a "." or ".." segment ("x\..\y");
//   - a path already entered (compared name by name, fs::path_identity) is dropped, the first
//     keeping its folder; the 10,001st distinct file (refused ones count) fails with
//     kUploadBatchLimitText;
//   - nothing found: "No uploadable files were found in the selected files or folders.".
// Streams: the whole tree is never held, only the result, the set of entered paths and the open
// listings of the current branch. Throws UploadScanStopped once `stop` is requested (checked at
// every entry) and lets std::bad_alloc through.
std::expected<std::vector<UploadSelectionEntry>, std::string> expand_upload_selection(
    std::vector<std::string> paths, std::optional<std::string> folder_path,
    std::stop_token stop = {});

}  // namespace lanternwick::commands

#pragma once
// Folders and files that only this user may read: the data folder and what the application keeps
// in it (the state database, the log, the settings, the web view's storage) hold every
// transfer's names, paths and ids and the service's origin.
//
// A folder or file is tightened only when it is really ours: one opened without following a
// link, owned by this user. Anything else (a link, another user's) is left as it is and the
// reason answered, so that a caller that must not go on can refuse it.
//
// Any thread; they touch only the named path.

#include <expected>
#include <filesystem>
#include <string>

#include "app/platform/unique_fd.h"

namespace lanternwick::app {

// Makes `folder` (its parent must exist) a folder of ours with mode 0700: created when missing,
// tightened when ours but wider. On failure, why, as a phrase to follow the folder's name: "is a
// link or not a folder", "belongs to another user", "cannot be created: <system error>", ...
std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder);

// make_private_folder, keeping the folder's descriptor: what is found through it afterwards is in
// the folder that was checked, whatever becomes of its name.
std::expected<UniqueFd, std::string> open_private_folder(const std::filesystem::path& folder);

// Takes the group's and others' access bits off an existing file of ours (not a link); a file
// that is missing is fine. The same phrases on failure.
std::expected<void, std::string> make_file_private(const std::filesystem::path& file);

// Creates `file` with mode 0600 when it is missing, else as make_file_private.
std::expected<void, std::string> create_private_file(const std::filesystem::path& file);

// Tightens an open file of ours (a descriptor opened without following a link); errno's text on
// failure.
std::expected<void, std::string> make_descriptor_private(int fd);

}  // namespace lanternwick::app

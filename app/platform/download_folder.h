#pragma once
// The download folder: which folder a download goes to when the user names none, and how the
// folder text the front end sends becomes a local path. The enqueue command and the launch claim
// both use them.
//
// default_download_dir (never fails):
//   home known       the downloads folder, else home + "Downloads";
//   home unknown     the current folder, else ".".
//
// resolve_download_destination(text, default_dir):
//   1. the text trimmed of Unicode White_Space at both ends; nothing left: default_dir as it is;
//   2. "~" is the home folder, "~/rest" and "~\rest" are home + rest; either without a home folder
//      fails with kHomeUnavailable; any other text ("~Films" too) is a path as it stands;
//   3. a path that begins with "/" is the answer;
//   4. a relative path goes under the home folder, or under the current folder when there is no
//      home folder; when that cannot be read either it fails with kResolveCurrentDirFailed + the
//      system's text.
// Only paths are made: nothing is created or checked here (the download planner checks and makes
// the folder).
//
// Pure over `folders`; any thread.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/platform/user_folders.h"

namespace lanternwick::app {

inline constexpr std::string_view kHomeUnavailable = "home directory is unavailable";
inline constexpr std::string_view kResolveCurrentDirFailed = "resolve current directory failed: ";
inline constexpr std::string_view kDownloadsFolderName = "Downloads";

std::filesystem::path default_download_dir(const UserFolders& folders);

// A path, or the error text the command answers.
std::expected<std::filesystem::path, std::string> resolve_download_destination(
    std::string_view text, const std::filesystem::path& default_dir, const UserFolders& folders);

}  // namespace lanternwick::app

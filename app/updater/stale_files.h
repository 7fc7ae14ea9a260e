#pragma once
// What an install that crashed leaves behind: a staged package ("lanternwick-update-*" in the
// update folder, up to the package cap) or a new program not yet renamed into place
// (".<program>.update-*" beside it). Nothing else removes them, so the next staging does.
//
// Any thread; it touches only the named folder.

#include <chrono>
#include <filesystem>
#include <string_view>

namespace lanternwick::updater {

// Older than this, a staged file belongs to no install still running: an install writes its file
// and renames or removes it within minutes.
inline constexpr std::chrono::hours kStaleStagedAge{1};

// Removes the regular files of this user in `folder` whose names begin with `prefix` and that
// were last written more than `age` ago. Links, folders and other users' files stay; a failure
// is passed over (the next staging tries again).
void remove_stale_staged_files(const std::filesystem::path& folder, std::string_view prefix,
                               std::chrono::seconds age = kStaleStagedAge) noexcept;

}  // namespace lanternwick::updater

#pragma once
// The trusted comment a release is signed with, and the check of a verified one.
//
// Every package is signed with the trusted comment "lanternwick <version>": the program's name,
// one space, and the manifest's version exactly as the manifest writes it (README's release
// procedure). The manifest itself is not signed, so only this comment ties a package to a
// version: without the check, a manifest announcing 9.9.9 could carry an older release's real
// signature and install it.
//
// Pure; any thread.

#include <expected>
#include <string>
#include <string_view>

#include "app/updater/semver.h"

namespace lanternwick::updater {

// "lanternwick <version>".
std::string release_comment(std::string_view version);

// Success when `verified_comment` is exactly release_comment(`manifest_version`) and that
// version ranks above `running`; otherwise why the package must not be installed.
std::expected<void, std::string> check_release_comment(std::string_view verified_comment,
                                                       std::string_view manifest_version,
                                                       const SemVer& running);

}  // namespace lanternwick::updater

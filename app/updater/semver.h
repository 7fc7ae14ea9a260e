#pragma once
// Semantic versions (semver 2.0.0) as update manifests carry them, and their precedence.
//
// The text must be exactly MAJOR.MINOR.PATCH, then optionally "-" and dot-separated pre-release
// identifiers, then optionally "+" and dot-separated build identifiers. Identifiers are non-empty
// runs of [0-9A-Za-z-]; the three numbers and numeric pre-release identifiers have no leading
// zero and fit 64 bits. Nothing else is read: no "v" prefix, no white space, no missing part.
//
// Precedence ignores build metadata ("0.1.7+build" ranks with "0.1.7"); a version with a
// pre-release ranks below the same version without one ("0.2.0-beta" < "0.2.0").
//
// Pure; any thread.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick::updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;
};

std::optional<SemVer> parse_semver(std::string_view text);

// Orders by precedence: less, equivalent (build metadata apart) or greater.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace lanternwick::updater

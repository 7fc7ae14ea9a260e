/*
 * Ties a package to the version its manifest announces and then ranks that version against the
 * running one. The comment is compared as a whole text, so the version must match to the last
 * character before it is parsed.
 */
#include "app/updater/release_comment.h"

namespace lanternwick::updater {

std::string release_comment(std::string_view version) {
  std::string comment = "lanternwick ";
  comment += version;
  return comment;
}

std::expected<void, std::string> check_release_comment(std::string_view verified_comment,
                                                       std::string_view manifest_version,
                                                       const SemVer& running) {
  if (verified_comment != release_comment(manifest_version)) {
    std::string text = "the update package is not signed as lanternwick ";
    text += manifest_version;
    return std::unexpected(std::move(text));
  }
  const auto version = parse_semver(manifest_version);
  // An equal version is refused too, and as build metadata does not count, 0.2.0+b does not
  // replace 0.2.0.
  if (!version || compare_precedence(*version, running) <= 0) {
    std::string text = "the update package ";
    text += manifest_version;
    text += " does not rank above the running version";
    return std::unexpected(std::move(text));
  }
  return {};
}

}  // namespace lanternwick::updater

#pragma once
// The update manifest an endpoint answers, read strictly.
//
// One JSON record (the house record rules: object form, duplicate keys refused, unknown keys
// skipped):
//   "version"     required text, a semantic version (semver.h)
//   "notes"       optional text (null: none)
//   "pub_date"    optional RFC 3339 date-time text (null: none)
//   "platforms"   optional record of packages by platform; when present it must hold ours,
//                 "linux-x86_64", as {"url": text, "signature": text}, and the top-level url and
//                 signature are not read
//   "url", "signature"   the one package for all platforms, required when "platforms" is absent
// A manifest that breaks any of this is not usable; the updater then asks the next endpoint.
//
// Pure; any thread.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/updater/semver.h"

namespace lanternwick::updater {

// The most a manifest may weigh; a larger reply is refused without being read further.
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

struct UpdateManifest {
  std::string version;  // as written
  SemVer semver;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // as written; a valid RFC 3339 date-time
  std::string package_url;
  std::string package_signature;
};

// The manifest, or why it is not usable (for the log; never shown as the check's answer).
std::expected<UpdateManifest, std::string> read_update_manifest(std::string_view body);

}  // namespace lanternwick::updater

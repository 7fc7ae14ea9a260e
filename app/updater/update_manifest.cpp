/*
 * Turns the body of a manifest reply into an UpdateManifest. The JSON is parsed into private
 * record types, whose keys and presence come from the RecordFields tables, and
 * read_update_manifest then applies what a table cannot say: version and date syntax, and where
 * the package is taken from. The first rule broken ends the read with its text.
 */
#include "app/updater/update_manifest.h"

#include <tuple>

#include "app/updater/updater_config.h"
#include "core/json/record.h"
#include "core/text/rfc3339.h"

namespace lanternwick::updater {
namespace {

// Neither field is marked kOptional below, so a package entry without its url or signature already
// fails in the parser.
struct PackageRecord {
  std::string url;
  std::string signature;
};

// Only our own platform is read; the others are skipped as unknown keys.
struct PlatformsRecord {
  std::optional<PackageRecord> linux_x86_64;
};

struct ManifestRecord {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<PlatformsRecord> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

}  // namespace
}  // namespace lanternwick::updater

namespace lanternwick::json {

template <>
struct RecordFields<updater::PackageRecord> {
  using R = updater::PackageRecord;
  static constexpr std::string_view name = "UpdatePackage";
  static constexpr auto fields =
      std::make_tuple(field("url", &R::url), field("signature", &R::signature));
};

template <>
struct RecordFields<updater::PlatformsRecord> {
  using R = updater::PlatformsRecord;
  static constexpr std::string_view name = "UpdatePlatforms";
  // Optional here so that a platforms record without our key still parses and read_update_manifest
  // can answer with the error that names the platform.
  static constexpr auto fields =
      std::make_tuple(field(updater::kUpdatePlatformKey, &R::linux_x86_64, Presence::kOptional));
};

template <>
struct RecordFields<updater::ManifestRecord> {
  using R = updater::ManifestRecord;
  static constexpr std::string_view name = "UpdateManifest";
  static constexpr auto fields =
      std::make_tuple(field("version", &R::version), field("notes", &R::notes, Presence::kOptional),
                      field("pub_date", &R::pub_date, Presence::kOptional),
                      field("platforms", &R::platforms, Presence::kOptional),
                      field("url", &R::url, Presence::kOptional),
                      field("signature", &R::signature, Presence::kOptional));
};

}  // namespace lanternwick::json

namespace lanternwick::updater {

std::expected<UpdateManifest, std::string> read_update_manifest(std::string_view body) {
  if (body.size() > kMaxManifestBytes) return std::unexpected("manifest larger than 1 MiB");
  auto record = json::parse_record<ManifestRecord>(body);
  if (!record) return std::unexpected(record.error().text());

  auto semver = parse_semver(record->version);
  if (!semver) return std::unexpected("invalid version '" + record->version + "'");
  // Parsed only to check it; the result keeps the text as written.
  if (record->pub_date && !text::parse_rfc3339(*record->pub_date)) {
    return std::unexpected("invalid pub_date '" + *record->pub_date + "'");
  }

  // The strings move out of the record here, so the errors quoting version and pub_date have to
  // come before. The two empty package fields are filled below.
  UpdateManifest manifest{std::move(record->version),
                          std::move(*semver),
                          std::move(record->notes),
                          std::move(record->pub_date),
                          {},
                          {}};
  // The presence of platforms alone picks the branch: {"platforms": {}} beside a top-level url and
  // signature is refused, with no fall back to them.
  if (record->platforms) {
    if (!record->platforms->linux_x86_64) {
      return std::unexpected("no package for platform " + std::string(kUpdatePlatformKey));
    }
    manifest.package_url = std::move(record->platforms->linux_x86_64->url);
    manifest.package_signature = std::move(record->platforms->linux_x86_64->signature);
  } else {
    if (!record->url || !record->signature) {
      return std::unexpected("manifest names no package (platforms, or url and signature)");
    }
    manifest.package_url = std::move(*record->url);
    manifest.package_signature = std::move(*record->signature);
  }
  return manifest;
}

}  // namespace lanternwick::updater

/*
 * Finds an update through a list of manifest endpoints and installs the one it is handed. The two
 * steps share only what was fixed at creation: the HTTP client, the data folder, the runner, the
 * parsed key and the running version. What check found travels through the caller as an
 * AvailableUpdate, so download_and_install tests its URL, signature and version itself. Failures
 * come back as text.
 */
#include "app/updater/updater_facility.h"

#include <utility>

#include "app/logging/start_up.h"
#include "app/updater/release_comment.h"
#include "app/updater/self_replace_runner.h"
#include "app/updater/staged_package.h"
#include "app/updater/update_manifest.h"
#include "core/http/reason_phrase.h"
#include "core/log/log.h"
#include "core/url/policy.h"

namespace lanternwick::updater {
namespace {

constexpr std::string_view kLogTarget = "lanternwick::updater";

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// A status without a known phrase still gives a readable text, its number followed by the
// placeholder.
std::string status_text(std::uint16_t status) {
  const auto phrase = api::reason_phrase(status);
  return std::to_string(status) + " " + std::string(phrase.value_or("<unknown status code>"));
}

// The manifest at `endpoint`, or why it cannot be used.
std::expected<UpdateManifest, std::string> fetch_manifest(const api::HttpClient& http,
                                                          const std::string& endpoint,
                                                          std::stop_token stop) {
  // Tested before the request is built, so an endpoint the transfer policy refuses is never
  // contacted.
  if (auto checked = url::validate_transfer_url(endpoint); !checked) {
    return std::unexpected(checked.error().display());
  }
  api::Request request;
  request.url = endpoint;
  request.header("Accept", "application/json");
  auto reply = http.send(std::move(request), stop);
  if (!reply) return std::unexpected(std::string(reply.error().description()));
  if (!is_success(reply->status()))
    return std::unexpected("status " + status_text(reply->status()));
  // A declared length over the limit ends the fetch before the body is read. The header may be
  // missing, so the bytes are counted below as well.
  if (reply->content_length() && *reply->content_length() > kMaxManifestBytes) {
    return std::unexpected("manifest larger than 1 MiB");
  }
  std::string body;
  auto read = reply->read_body([&](std::span<const char> chunk) -> Result<void> {
    // Tested before appending, so body never grows past the limit: with 1048000 bytes held, a
    // chunk of 576 still fits exactly and one of 577 fails.
    if (body.size() + chunk.size() > kMaxManifestBytes) {
      return fail(CoreError::invalid_input("manifest larger than 1 MiB"));
    }
    body.append(chunk.data(), chunk.size());
    return {};
  });
  if (!read) return std::unexpected(read.error().to_core_error().message());
  return read_update_manifest(body);
}

}  // namespace

host::FacilityResult<std::unique_ptr<UpdaterFacility>> UpdaterFacility::create(UpdaterSetup setup) {
  // The key text is parsed once, here; later verification uses the parsed key_, not the view in
  // setup_.
  auto key = MinisignPublicKey::from_base64(setup.public_key);
  if (!key) return std::unexpected(key.error());
  auto current = parse_semver(setup.current_version);
  if (!current) return std::unexpected("the running version is not a semantic version");
  // download_and_install calls through the runner without a null test, so a missing one has to be
  // refused here.
  if (!setup.runner) return std::unexpected("the updater has no installer");
  return std::unique_ptr<UpdaterFacility>(
      new UpdaterFacility(std::move(setup), *key, std::move(*current)));
}

host::FacilityResult<std::optional<host::AvailableUpdate>> UpdaterFacility::check(
    const std::vector<std::string>& endpoints, std::stop_token stop) {
  for (const std::string& endpoint : endpoints) {
    if (stop.stop_requested()) return std::unexpected("the update check was cancelled");
    auto manifest = fetch_manifest(setup_.http, endpoint, stop);
    if (!manifest) {
      // The reason for each endpoint goes to the log only; the caller gets one general text once
      // the list is used up.
      log::warn(kLogTarget, "update endpoint unusable",
                {{"endpoint", endpoint}, {"reason", manifest.error()}});
      continue;
    }
    // The first usable manifest settles the check, even when it offers nothing newer; later
    // endpoints are not asked. Running 1.4.0, a manifest with 1.4.0 compares equal and one with
    // 1.4.0-rc.1 ranks lower, so both give no update.
    if (compare_precedence(manifest->semver, current_) <= 0) return std::nullopt;
    return host::AvailableUpdate{std::move(manifest->version), std::move(manifest->notes),
                                 std::move(manifest->pub_date), std::move(manifest->package_url),
                                 std::move(manifest->package_signature)};
  }
  // An empty endpoint list ends here too.
  return std::unexpected(std::string(kNoValidManifestText));
}

host::FacilityResult<void> UpdaterFacility::download_and_install(
    const host::AvailableUpdate& update, std::stop_token stop) {
  // Reading the manifest does not test the package URL, so it is done here, before anything is
  // staged or requested.
  if (auto checked = url::validate_transfer_url(update.package_url); !checked) {
    return std::unexpected("invalid update package URL: " + checked.error().message());
  }
  auto staged = StagedPackage::create(setup_.data_dir);
  if (!staged) return std::unexpected(staged.error());

  api::Request request;
  request.url = update.package_url;
  request.header("Accept", "application/octet-stream");
  auto reply = setup_.http.send(std::move(request), stop);
  if (!reply) return std::unexpected(reply.error().to_core_error().display());
  if (!is_success(reply->status())) {
    return std::unexpected("Download request failed with status: " + status_text(reply->status()));
  }
  if (reply->content_length() && *reply->content_length() > kMaxPackageBytes) {
    return std::unexpected("the update package is larger than the updater accepts");
  }
  // Carries the reason out of the callback, so that the caller gets this exact text and not the
  // one read_body makes of the failure.
  std::optional<std::string> write_failure;
  auto read = reply->read_body([&](std::span<const char> chunk) -> Result<void> {
    // Counts what is already staged plus this chunk before writing, so the file never exceeds the
    // limit; exactly 512 MiB is accepted.
    if (staged->size() + chunk.size() > kMaxPackageBytes) {
      write_failure = "the update package is larger than the updater accepts";
    } else if (auto written = staged->append(std::as_bytes(chunk)); !written) {
      write_failure = written.error();
    } else {
      return {};
    }
    return fail(CoreError::io(*write_failure));
  });
  // Comes before the test of read, because a failure raised in the callback is reported by its own
  // text.
  if (write_failure) return std::unexpected(*write_failure);
  if (!read) return std::unexpected(read.error().to_core_error().display());

  // The bytes verified are the bytes installed: read once, checked, then handed over from memory.
  auto bytes = staged->read_all();
  if (!bytes) return std::unexpected(bytes.error());
  auto comment = verify_minisign(key_, update.package_signature, *bytes);
  if (!comment) return std::unexpected(comment.error());
  // The signature alone does not tie the bytes to the offered version: a correctly signed 1.3.0
  // package listed as 1.5.0 passes verify_minisign and is stopped here by its trusted comment.
  if (auto release = check_release_comment(*comment, update.version, current_); !release) {
    return std::unexpected(release.error());
  }
  // The runner may exec and never come back to remove it.
  staged->remove();
  // The staged file is gone by now, so bytes is the only copy and must live until install returns.
  return setup_.runner->install(*bytes);
}

host::FacilityResult<std::unique_ptr<UpdaterFacility>> make_app_updater(
    const std::filesystem::path& data_dir) {
  auto http = api::HttpClient::create();
  if (!http) return std::unexpected(http.error().display());
  return UpdaterFacility::create(UpdaterSetup{.http = std::move(*http),
                                              .data_dir = data_dir,
                                              .runner = std::make_shared<SelfReplaceRunner>(),
                                              .public_key = kUpdaterPublicKey,
                                              .current_version = std::string(app::app_version())});
}

}  // namespace lanternwick::updater

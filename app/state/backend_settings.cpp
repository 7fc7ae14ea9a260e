/*
 * Turns a server address into a bare origin and keeps the user's choice in a JSON file. Saving and
 * start-up both go through normalize_backend_url, so an address edited by hand in the file meets
 * the same checks as one being saved. Saving returns an error to its caller, while resolving ends
 * with an origin whatever it finds: it tries the environment, then the file, and falls back to the
 * default.
 */
#include "app/state/backend_settings.h"

#include <fcntl.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/logging/logging.h"
#include "core/api/records/local_files.h"
#include "core/log/log.h"
#include "core/text/utf8.h"
#include "core/url/policy.h"
#include "core/url/url.h"

namespace lanternwick::app {
namespace {

std::unexpected<std::string> refuse(std::string message) {
  return std::unexpected(std::move(message));
}

// Trimmed when it is UTF-8; bytes that are not are left for the URL parser to refuse.
std::string_view trimmed(std::string_view text) {
  return text::is_valid_utf8(text) ? text::trim_white_space(text) : text;
}

// The name stays in the target's own folder because a rename cannot move a file across file
// systems. For "backend-settings.json" it has the form ".backend-settings.json.<digits>.tmp".
std::filesystem::path temporary_beside(const std::filesystem::path& path) {
  std::random_device random;
  const auto suffix = std::to_string(random()) + std::to_string(random());
  return path.parent_path() / ("." + path.filename().string() + "." + suffix + ".tmp");
}

// The new content under a temporary name, synced, then renamed over `path`: a failure at any
// step leaves the old file whole.
fs::SysResult<void> replace_file(fs::FileOps& ops, const std::filesystem::path& path,
                                 std::string_view bytes) {
  const auto temporary = temporary_beside(path);
  // O_EXCL makes the open fail if the name already exists, so an existing file or link is not
  // written through.
  auto file = fs::open_file(ops, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!file) return std::unexpected(file.error());
  auto written = file->write_all(std::as_bytes(std::span<const char>(bytes.data(), bytes.size())));
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file. written carries the first error onward: the sync and the rename run only
  // while it holds success, and close runs either way.
  if (written) written = file->fsync();
  file->close();
  if (written) written = ops.rename(temporary, path);
  if (!written) {
    (void)ops.unlink(temporary);
    return written;
  }
  // The new file is in place; a folder that cannot be synced only makes the rename less durable.
  (void)ops.sync_directory(path.parent_path());
  return {};
}

// The file gone (or never there), its folder synced so the removal holds.
fs::SysResult<void> remove_file(fs::FileOps& ops, const std::filesystem::path& path) {
  // A missing file counts as removed, so saving the default twice in a row succeeds.
  if (auto removed = ops.unlink(path); !removed && removed.error() != ENOENT) return removed;
  (void)ops.sync_directory(path.parent_path());
  return {};
}

}  // namespace

std::expected<std::string, std::string> normalize_backend_url(std::string_view text) {
  const std::string_view value = trimmed(text);
  if (value.empty()) return refuse("Backend URL is required.");
  auto url = url::Url::parse(value);
  if (!url) return refuse("Backend URL is invalid: " + url.error().message());
  if (url->scheme() == "http") {
    if (!url::is_local_host(*url))
      return refuse("Backend URL must use HTTPS outside this computer.");
  } else if (url->scheme() != "https") {
    return refuse("Unsupported backend URL scheme '" + url->scheme() + "'.");
  }
  if (!url->host()) return refuse("Backend URL must include a host.");
  if (!url->username().empty() || !url->password().empty()) {
    return refuse("Backend URL cannot include credentials.");
  }
  // The stored origin has no trailing slash, so reading it back relies on the parser reporting its
  // path as "/".
  if (url->path() != "/" || url->query() || url->fragment()) {
    return refuse("Backend URL must be a root server origin.");
  }
  return url->origin();
}

std::string encode_backend_settings(std::string_view origin) {
  nlohmann::ordered_json document;
  document["serverUrl"] = std::string(origin);
  return document.dump(2);
}

std::expected<std::string, std::string> save_backend_settings(const std::filesystem::path& data_dir,
                                                              std::string_view server_url,
                                                              fs::FileOps& ops) {
  const auto path = data_dir / std::string(kBackendSettingsFileName);
  auto origin = normalize_backend_url(server_url);
  if (!origin) return origin;
  // The default needs no override; written down, it would outlast a later default or a demo run.
  if (*origin == kDefaultServerOrigin) {
    if (auto removed = remove_file(ops, path); !removed) {
      return refuse("Remove backend settings failed: " + fs::errno_text(removed.error()));
    }
    return origin;
  }

  std::error_code created;
  // A folder that already exists is not an error here, so repeated saves pass through.
  std::filesystem::create_directories(path.parent_path(), created);
  if (created) return refuse("Create backend settings directory failed: " + created.message());

  std::string bytes;
  // dump throws on a string that is not valid UTF-8; the catch turns an exception into the error
  // result that callers check.
  try {
    bytes = encode_backend_settings(*origin);
  } catch (const std::exception& e) {
    return refuse(std::string("Encode backend settings failed: ") + e.what());
  }
  if (auto written = replace_file(ops, path, bytes); !written) {
    return refuse("Write backend settings failed: " + fs::errno_text(written.error()));
  }
  return origin;
}

std::string resolve_server_origin(const EnvReader& env, const std::filesystem::path& data_dir) {
  // A value that is not UTF-8 is passed over without a warning, as a blank one is; a rejected one
  // is logged. In all three cases the search goes on to the file.
  if (auto value = env(kServerUrlVariable); value && text::is_valid_utf8(*value)) {
    if (!text::is_blank(*value)) {
      auto origin = normalize_backend_url(*value);
      if (origin) return std::move(*origin);
      log::warn(kAppLogTarget, "ignoring invalid backend server URL", {{"error", origin.error()}});
    }
  }

  const auto path = data_dir / std::string(kBackendSettingsFileName);
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.bad() && text::is_valid_utf8(content)) {
      if (auto settings = api::read_backend_settings_file(content)) {
        auto origin = normalize_backend_url(settings->server_url);
        if (origin) return std::move(*origin);
        log::warn(kAppLogTarget, "ignoring invalid persisted backend URL",
                  {{"path", path.string()}, {"error", origin.error()}});
      }
    }
  }
  return std::string(kDefaultServerOrigin);
}

}  // namespace lanternwick::app

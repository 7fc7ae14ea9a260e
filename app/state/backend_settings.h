#pragma once
// The server origin: its rules, the built-in default and the file that keeps the user's choice.
//
// normalize_backend_url checks a text in this order, the first failing check giving its message:
//   surrounding Unicode white space trimmed, the rest not empty    "Backend URL is required."
//   an absolute URL                                                 "Backend URL is invalid: <the
//                                                                   parser's description>"
//   https, or http to this computer (localhost, 127.0.0.1, [::1])  "Backend URL must use HTTPS
//                                                                   outside this computer." /
//                                                                   "Unsupported backend URL
//                                                                   scheme '<scheme>'."
//   a host                                                          "Backend URL must include a
//                                                                   host."
//   no user name, no password                                       "Backend URL cannot include
//                                                                   credentials."
//   path exactly "/", no query, no fragment (not even empty ones)   "Backend URL must be a root
//                                                                   server origin."
// and answers the URL's origin in its ASCII form ("https://example.com", the port only when not
// the scheme's default, no trailing slash).
//
// "backend-settings.json" in the data folder holds {"serverUrl": <origin>}, written with two
// spaces of indentation and no final newline. save_backend_settings replaces it whole through a
// temporary file beside it (synced, renamed over it, folder synced), so a crash or a failed
// write leaves either the old file or the new one, never a torn one. The new file has mode 0600.
// The built-in default is no override: saving it removes the file, so the next start chooses as
// a fresh install does.
//
// Pure functions but for the file; any thread. save_backend_settings takes no lock: the one
// command that calls it runs one at a time.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform/environment.h"
#include "core/fs/file_ops.h"

namespace lanternwick::app {

// The built-in origin, used unchanged when neither the environment nor the file gives one.
inline constexpr std::string_view kDefaultServerOrigin = "https://app.quarrytide.example";
inline constexpr std::string_view kServerUrlVariable = "VAZUZOZOZE_ZADA_SERVER_URL";
inline constexpr std::string_view kBackendSettingsFileName = "backend-settings.json";

// The origin, or the message of the first failing check.
std::expected<std::string, std::string> normalize_backend_url(std::string_view text);

// The file's bytes for `origin`.
std::string encode_backend_settings(std::string_view origin);

// Normalises `server_url`, writes it to `data_dir`/"backend-settings.json" (removes that file
// for kDefaultServerOrigin) and answers the origin. Failures: the normalisation message; "Create
// backend settings directory failed: {}", "Encode backend settings failed: {}", "Write backend
// settings failed: {}", "Remove backend settings failed: {}" with the system's text. A failure
// leaves any earlier file as it was.
std::expected<std::string, std::string> save_backend_settings(
    const std::filesystem::path& data_dir, std::string_view server_url,
    fs::FileOps& ops = fs::default_file_ops());

// Start-up's choice of origin: the environment variable (trimmed; blank: passed over silently;
// rejected: the warning "ignoring invalid backend server URL" with `error`), then the file
// (missing, unreadable or not reading as settings: passed over silently; rejected: the warning
// "ignoring invalid persisted backend URL" with `path` and `error`), then kDefaultServerOrigin.
// Warnings go to the application's target.
std::string resolve_server_origin(const EnvReader& env, const std::filesystem::path& data_dir);

}  // namespace lanternwick::app

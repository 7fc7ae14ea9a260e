/*
 * Shows a path in the desktop's file manager, by bus call first and by default handler second.
 * Both public methods turn the path into a file URI, try call_file_manager, and on false pass a
 * folder's URI to launch_default. A failed bus call is therefore not an error by itself; only a
 * URI that cannot be made or a failed launch reaches the caller.
 */
#include "app/platform/file_manager_gtk.h"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace lanternwick::app {
namespace {

constexpr const char* kBusName = "org.freedesktop.FileManager1";
constexpr const char* kObjectPath = "/org/freedesktop/FileManager1";

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct GFree {
  void operator()(char* text) const { g_free(text); }
};
using GText = std::unique_ptr<char, GFree>;

// The file URI of `path`, made absolute first; none when GLib refuses it.
host::FacilityResult<std::string> file_uri(const std::filesystem::path& path) {
  std::error_code ignored;
  // On failure this gives an empty path, which g_filename_to_uri refuses as not absolute, so the
  // error still surfaces below.
  const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
  GError* raw = nullptr;
  GText uri(g_filename_to_uri(absolute.c_str(), nullptr, &raw));
  ErrorPtr error(raw);
  if (!uri) return std::unexpected(std::string(error ? error->message : "invalid path"));
  return std::string(uri.get());
}

// One FileManager1 call with one URI; false when no file manager took it.
bool call_file_manager(const char* method, const std::string& uri,
                       std::chrono::milliseconds timeout) {
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  ErrorPtr bus_error(raw);
  if (bus == nullptr) return false;
  const char* uris[] = {uri.c_str(), nullptr};
  raw = nullptr;
  // The call takes over the floating GVariant. The format reads uris up to its nullptr, then one
  // string.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kBusName, kObjectPath, kBusName, method, g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, static_cast<int>(timeout.count()), nullptr, &raw);
  ErrorPtr call_error(raw);
  g_object_unref(bus);
  // A timeout ends here too, as does a bus on which nothing provides the service.
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

host::FacilityResult<void> launch_default(const std::string& uri) {
  GError* raw = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw);
  ErrorPtr error(raw);
  if (!launched) return std::unexpected(std::string(error ? error->message : "cannot open"));
  return {};
}

}  // namespace

host::FacilityResult<void> DesktopFileManager::reveal_item(const std::filesystem::path& path) {
  auto uri = file_uri(path);
  if (!uri) return std::unexpected(uri.error());
  if (call_file_manager("ShowItems", *uri, bus_timeout_)) return {};
  // The folder holding the entry: a trailing "/" names the entry itself, not a child of it.
  std::error_code ignored;
  // For "/a/b/" parent_path would give "/a/b"; with the slash dropped it gives "/a". The size
  // check keeps a lone "/" whole.
  std::string entry = std::filesystem::absolute(path, ignored).native();
  while (entry.size() > 1 && entry.back() == '/') entry.pop_back();
  auto folder = file_uri(std::filesystem::path(entry).parent_path());
  if (!folder) return std::unexpected(folder.error());
  return launch_default(*folder);
}

host::FacilityResult<void> DesktopFileManager::open_folder(const std::filesystem::path& folder) {
  auto uri = file_uri(folder);
  if (!uri) return std::unexpected(uri.error());
  if (call_file_manager("ShowFolders", *uri, bus_timeout_)) return {};
  // The folder itself is opened here, not its parent as in reveal_item.
  return launch_default(*uri);
}

}  // namespace lanternwick::app

#pragma once
// BackendSettingsView: the answer of the backend-settings commands: the origin in use, the
// built-in default and whether they are the same text byte for byte (no case folding).
//
// serialize_backend_settings_view writes it straight to compact text with the keys in the order
// serverUrl, defaultServerUrl, isDefault, and no others. Pure; any thread; cannot fail.

#include <string>

namespace lanternwick::app {

struct BackendSettingsView {
  std::string server_url;
  std::string default_server_url;
  bool is_default = false;

  friend bool operator==(const BackendSettingsView&, const BackendSettingsView&) = default;
};

// The view of `server_url` (a normalised origin) against kDefaultServerOrigin.
BackendSettingsView backend_settings_view(std::string server_url);

std::string serialize_backend_settings_view(const BackendSettingsView& view);

}  // namespace lanternwick::app

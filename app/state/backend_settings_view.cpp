/*
 * Pairs the origin in use with the built-in default and turns the pair into JSON text.
 */
#include "app/state/backend_settings_view.h"

#include <nlohmann/json.hpp>

#include "app/state/backend_settings.h"
#include "core/json/writer.h"

namespace lanternwick::app {

BackendSettingsView backend_settings_view(std::string server_url) {
  // Worked out before server_url is moved into the result; comparing afterwards would read a
  // moved-from string.
  const bool is_default = server_url == kDefaultServerOrigin;
  return BackendSettingsView{
      .server_url = std::move(server_url),
      .default_server_url = std::string(kDefaultServerOrigin),
      .is_default = is_default,
  };
}

std::string serialize_backend_settings_view(const BackendSettingsView& view) {
  // ordered_json keeps insertion order, so the order of these assignments is the order of the keys
  // in the output.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["serverUrl"] = view.server_url;
  out["defaultServerUrl"] = view.default_server_url;
  out["isDefault"] = view.is_default;
  return json::write_compact_ordered(out);
}

}  // namespace lanternwick::app

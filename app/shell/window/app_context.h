#pragma once
// The application context: the build-time configuration (app_config.h) together with the
// embedded front end and its script hashes, checked once at start-up and then handed to the
// window. Built from constants only; building it fails only when the build embedded no start
// page (it then throws, and start-up ends).

#include <span>
#include <string_view>

#include "app/shell/window/app_config.h"
#include "app/shell/window/embedded_assets.h"

namespace lanternwick::shell {

struct AppContext {
  const WindowConfig* window = nullptr;
  std::string_view content_security_policy;
  std::span<const EmbeddedAsset> assets;
  std::span<const std::string_view> global_script_hashes;
};

AppContext build_app_context();

}  // namespace lanternwick::shell

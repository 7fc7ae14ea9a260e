/*
 * Gathers the window settings, policy, embedded assets and script hashes into one AppContext.
 */
#include "app/shell/window/app_context.h"

#include <stdexcept>
#include <string>

namespace lanternwick::shell {

AppContext build_app_context() {
  AppContext context{
      .window = &kMainWindow,
      .content_security_policy = kContentSecurityPolicy,
      .assets = embedded_assets(),
      .global_script_hashes = global_script_hashes(),
  };
  // The lookup wants a leading slash that the configured page lacks: "index.html" is sought as
  // "/index.html".
  if (find_asset(std::string("/").append(kMainWindow.page)) == nullptr) {
    throw std::logic_error("the build embedded no start page");
  }
  return context;
}

}  // namespace lanternwick::shell

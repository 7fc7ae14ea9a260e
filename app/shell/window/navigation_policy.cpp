/*
 * Judges a URI by its text alone, with no URL parser involved. decide_navigation tries is_app_page
 * first, then two exact about: addresses, then the scheme. The order matters: a development server
 * page with an http address has to be allowed before the scheme test would send it to the browser.
 */
#include "app/shell/window/navigation_policy.h"

#include <string>

#include "app/shell/window/app_config.h"

namespace lanternwick::shell {
namespace {

// The origin itself or a path below it: "lanternwick://localhost" must not also take
// "lanternwick://localhost.evil" or "lanternwick://localhost@evil".
bool within_origin(std::string_view uri, std::string_view origin) {
  if (!uri.starts_with(origin)) return false;
  std::string_view rest = uri.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string lower_scheme(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme(uri.substr(0, colon));
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return scheme;
}

}  // namespace

bool is_app_page(std::string_view uri, NavigationRules rules) {
  if (within_origin(uri, kAssetOrigin)) return true;
  if (rules.dev_server) {
    std::string_view dev = kDevServerUrl;
    // With the slash kept, the rest of ".../index.html" would begin with "i" and within_origin
    // would turn the page down.
    dev.remove_suffix(1);  // the origin, without its trailing "/"
    return within_origin(uri, dev);
  }
  return false;
}

NavigationDecision decide_navigation(std::string_view uri, NavigationRules rules) {
  if (is_app_page(uri, rules)) return NavigationDecision::kAllow;
  if (uri == "about:blank" || uri == "about:srcdoc") return NavigationDecision::kAllow;
  const std::string scheme = lower_scheme(uri);
  if (scheme == "http" || scheme == "https") return NavigationDecision::kOpenExternally;
  return NavigationDecision::kRefuse;
}

}  // namespace lanternwick::shell

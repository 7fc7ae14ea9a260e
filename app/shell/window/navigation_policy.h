#pragma once
// Which pages the main view may show, and which page may reach the commands.
//
// The main frame stays on our own origin (lanternwick://localhost; in a debug build run against
// the development server, that server's origin too). A link to any other http or https address
// opens in the desktop's browser and the view stays where it is; every other navigation is
// refused. Only a page of an allowed origin is answered by the command bridge, so a page that
// somehow got into the view cannot run a command. Pure functions: any thread.

#include <string_view>

namespace lanternwick::shell {

enum class NavigationDecision { kAllow, kOpenExternally, kRefuse };

struct NavigationRules {
  bool dev_server = false;  // also allow the front end's development server
};

// Whether `uri` (as the view reports it) belongs to a page the application serves.
bool is_app_page(std::string_view uri, NavigationRules rules = {});

NavigationDecision decide_navigation(std::string_view uri, NavigationRules rules = {});

}  // namespace lanternwick::shell

#pragma once
// Plugs deep links into the desktop application (deep_link_setup_gtk.cpp):
//   - the deep-link facility, holding the launch's own link, into the application handle
//     (DesktopShellOptions::install_facilities, after whatever was installed before);
//   - setup's deep-link step: on_deep_zezi_urls is subscribed to the facility, then the primary's
//     listener (when this process has one) starts serving second launches: each hand-over is
//     carried to the main loop, where the facility is offered its arguments and
//     on_second_instance runs (receive_second_launch).
// Main thread, once, before run_desktop.

#include <memory>
#include <span>
#include <string>

#include "app/shell/desktop/desktop_shell.h"
#include "app/shell/instance/single_instance.h"

namespace lanternwick::shell {

// `launch_args`: the process's arguments, program path first. `primary`: the listener from
// hand_over_or_become_primary, or null when this process runs without one.
void plug_deep_links(DesktopShellOptions& options, std::span<const std::string> launch_args,
                     std::unique_ptr<SingleInstancePrimary> primary);

}  // namespace lanternwick::shell

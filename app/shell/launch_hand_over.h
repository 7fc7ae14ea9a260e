#pragma once
// The single-instance hand-over, before any window: when another instance of the application
// is already running, this launch gives it its arguments and working folder and ends.
//
// hand_over_launch answers true when the launch was handed over (main then exits 0 at once), or
// false when this process is the one instance and starts up. Main thread, once, after logging.

#include <span>

namespace lanternwick::shell {

bool hand_over_launch(std::span<char* const> args);

}  // namespace lanternwick::shell

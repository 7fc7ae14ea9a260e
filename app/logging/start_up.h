#pragma once
// The first steps of the process, before the application is assembled: the data and log folders,
// the log (path slot, daily file, writer and its guard, filter, event route), the panic hook and
// the first event "vazuzozoze-zada starting" with `version`.
//
// A log file that cannot be created ends the process here with code 101 and one line on the
// standard error stream (the log that would take it does not exist). Main thread, once.

#include <string_view>

#include "app/platform/environment.h"

namespace lanternwick::app {

inline constexpr std::string_view kStartingMessage = "vazuzozoze-zada starting";

// The application's version text.
std::string_view app_version() noexcept;

void begin_start_up(const EnvReader& env = process_environment());

}  // namespace lanternwick::app

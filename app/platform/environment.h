#pragma once
// Environment: how the application reads environment variables, as a value that tests replace.
//
// An EnvReader answers a variable's raw bytes, or none when it is unset. process_environment()
// reads the real environment of the process (getenv); the application reads it only during
// start-up, before it starts threads that could change it.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lanternwick::app {

using EnvReader = std::function<std::optional<std::string>(std::string_view name)>;

EnvReader process_environment();

// A fixed environment holding exactly `values` (tests).
EnvReader fixed_environment(std::map<std::string, std::string, std::less<>> values);

}  // namespace lanternwick::app

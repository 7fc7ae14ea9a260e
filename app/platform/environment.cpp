/*
 * Makes the two kinds of EnvReader, one asking getenv on each call and one searching a map it
 * owns.
 */
#include "app/platform/environment.h"

#include <cstdlib>

namespace lanternwick::app {

EnvReader process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // The temporary string supplies the terminating NUL that a string_view need not have.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

EnvReader fixed_environment(std::map<std::string, std::string, std::less<>> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

}  // namespace lanternwick::app

#pragma once
// Helpers of the secret-store tests: where the support scripts live, and whether a program is
// installed.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <unistd.h>

#include "core/error/error.h"

namespace lanternwick::auth::testing {

// tests/support in the source tree, found from this file's own path so that the tests work from
// any working folder.
inline std::filesystem::path support_dir() {
  return std::filesystem::path(__FILE__).parent_path().parent_path() / "support";
}

// Whether `program` is an executable file in one of the folders of PATH.
inline bool on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest = path;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    std::error_code ec;
    const auto candidate = std::filesystem::path(dir.empty() ? "." : dir) / program;
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
      return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

// What a read is expected to answer, in the form SecretStore::get gives it.
using ReadResult = Result<std::optional<std::string>>;
inline ReadResult holds(std::string value) { return std::optional<std::string>(std::move(value)); }
inline ReadResult holds_nothing() { return std::optional<std::string>(); }

}  // namespace lanternwick::auth::testing

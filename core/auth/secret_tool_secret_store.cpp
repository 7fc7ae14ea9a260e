#include "core/auth/secret_tool_secret_store.h"

#include <utility>
#include <vector>

#include "core/auth/child_process.h"
#include "core/text/ascii.h"
#include "core/text/utf8.h"

namespace lanternwick::auth {
namespace {

using text::decode_utf8_lossy;
using text::trim_white_space;
using text::utf8_error;

enum class Command { lookup, store, clear };

// The tool's arguments for one call. The "--" ends the tool's own options, so that a key or a
// service that starts with a dash is always read as an attribute value.
std::vector<std::string> tool_arguments(Command command, std::string_view service,
                                        std::string_view key) {
  std::vector<std::string> argv{std::string(kSecretToolProgram)};
  switch (command) {
    case Command::lookup:
      argv.emplace_back("lookup");
      break;
    case Command::store:
      argv.emplace_back("store");
      argv.push_back("--label=Lanternwick (" + std::string(key) + ")");
      break;
    case Command::clear:
      argv.emplace_back("clear");
      break;
  }
  argv.emplace_back("--");
  argv.emplace_back("service");
  argv.emplace_back(service);
  argv.emplace_back("account");
  argv.emplace_back(key);
  return argv;
}

// The tool's account of a failed run: its standard error, trimmed, or how it ended when it said
// nothing.
std::string failure_detail(const ChildOutput& run) {
  const std::string decoded = decode_utf8_lossy(run.standard_error);
  const std::string_view trimmed = trim_white_space(decoded);
  if (!trimmed.empty()) return std::string(trimmed);
  return std::string(kSecretToolProgram) + " " + run.exit.describe();
}

// Whether a failed run means that no item matched: secret-tool answers a lookup (or a clear) that
// matches no item with status 1 and nothing on standard error; every failure of its own prints
// the reason there.
bool means_no_item(const ChildOutput& run) {
  return run.exit.exit_code() == 1 &&
         trim_white_space(decode_utf8_lossy(run.standard_error)).empty();
}

std::string_view without_trailing_line_ends(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

Result<std::optional<std::string>> SecretToolSecretStore::get(std::string_view key) const {
  ChildCommand command{tool_arguments(Command::lookup, service_, key), {}, true};
  auto run = run_child(command, time_limit_);
  if (!run) return fail(CoreError::state("security keychain read failed: " + run.error().message));
  if (!run->exit.success()) {
    if (means_no_item(*run)) return std::nullopt;
    return fail(CoreError::state("security keychain read failed: " + failure_detail(*run)));
  }
  if (auto invalid = utf8_error(run->standard_output))
    return fail(CoreError::state("security keychain utf8 error: " + *invalid));
  return std::string(without_trailing_line_ends(run->standard_output));
}

Result<void> SecretToolSecretStore::set(std::string_view key, std::string_view value) const {
  if (value.find_first_of("\r\n") != std::string_view::npos)
    return fail(CoreError::state("security keychain value cannot contain newlines"));
  if (value.size() >= kSecretToolValueLimit)
    return fail(CoreError::state("security keychain value is too long"));

  // The tool takes the whole of its standard input as the value, so it is written once and
  // without a line end.
  ChildCommand command{tool_arguments(Command::store, service_, key), value, false};
  auto run = run_child(command, time_limit_);
  if (!run) {
    const char* what = run.error().stage == ChildFailure::write_input
                           ? "security keychain prompt failed: "
                           : "security keychain write failed: ";
    return fail(CoreError::state(what + run.error().message));
  }
  if (!run->exit.success())
    return fail(CoreError::state("security keychain write failed: " + failure_detail(*run)));
  return {};
}

Result<void> SecretToolSecretStore::remove(std::string_view key) const {
  ChildCommand command{tool_arguments(Command::clear, service_, key), {}, false};
  auto run = run_child(command, time_limit_);
  if (!run)
    return fail(CoreError::state("security keychain delete failed: " + run.error().message));
  if (!run->exit.success() && !means_no_item(*run))
    return fail(CoreError::state("security keychain delete failed: " + failure_detail(*run)));
  return {};
}

}  // namespace lanternwick::auth

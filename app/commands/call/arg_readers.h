#pragma once
// The plain argument readers of the command layer and the texts of every argument failure.
//
// A command declares its arguments in a fixed order and reads them one by one; the first failure
// is the call's whole answer and nothing of the command runs. A failure's text is already the
// answer: "invalid args `{key}` for command `{command}`: {reason}", where the reason is
//   "command {command} missing required key {key}"     the arguments hold no such key (or are no
//                                                       object);
//   "command {command} expected a value for key {key} but the IPC call used a bytes payload";
//   the value rule's reason (value_rules.h)             a value of the wrong kind or range.
// Optional arguments treat an absent key and null alike as none; a bytes payload fails them too.
//
// Pure functions of the invoke; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/call/arg_value.h"
#include "app/commands/call/invoke.h"

namespace lanternwick::commands {

// A failed read's text is the answer itself.
template <class T>
using ArgResult = std::expected<T, std::string>;

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);
std::string missing_key_reason(std::string_view command, std::string_view key);
std::string bytes_payload_reason(std::string_view command, std::string_view key);
// The answer of a command whose managed state was never registered (not wrapped).
std::string state_not_managed_text(std::string_view command, std::string_view key = "state");

// The value under `key`, or null when the arguments are no object or hold no such key; fails
// only for a bytes payload.
ArgResult<const ArgValue*> find_arg(const Invoke& invoke, std::string_view key);

ArgResult<std::string> read_text_arg(const Invoke& invoke, std::string_view key);
ArgResult<std::optional<std::string>> read_optional_text_arg(const Invoke& invoke,
                                                             std::string_view key);
ArgResult<std::uint32_t> read_u32_arg(const Invoke& invoke, std::string_view key);
ArgResult<std::optional<std::uint64_t>> read_optional_u64_arg(const Invoke& invoke,
                                                              std::string_view key);
ArgResult<bool> read_bool_arg(const Invoke& invoke, std::string_view key);

}  // namespace lanternwick::commands

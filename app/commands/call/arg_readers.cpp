/*
 * Reads single arguments of a call by key and words a refusal as the finished answer. Required
 * readers start at require_arg, optional ones at find_arg; the value then passes a value rule, and
 * wrap puts the rule's bare reason into the "invalid args" sentence. Failures of find_arg and
 * require_arg already have that form, so the readers hand them on unchanged; wrapping them again
 * would nest one sentence in another.
 */
#include "app/commands/call/arg_readers.h"

#include <limits>

#include "app/commands/call/value_rules.h"

namespace lanternwick::commands {
namespace {

// The value under a required key, or the failure answer.
ArgResult<const ArgValue*> require_arg(const Invoke& invoke, std::string_view key) {
  auto found = find_arg(invoke, key);
  if (!found) return found;
  // Only a null pointer means that the key is absent. A JSON null is a value with an address, so
  // it passes here and is left to the value rule.
  if (*found == nullptr) {
    return std::unexpected(
        invalid_args_text(key, invoke.name, missing_key_reason(invoke.name, key)));
  }
  return found;
}

// Takes the rule's result by value so that a text can be moved out instead of copied. T follows
// the rule's own type, which is why read_u32_arg narrows only afterwards.
template <class T>
ArgResult<T> wrap(const Invoke& invoke, std::string_view key, ValueResult<T> value) {
  if (!value) return std::unexpected(invalid_args_text(key, invoke.name, value.error()));
  return std::move(*value);
}

}  // namespace

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return text;
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text.append(command).append(" missing required key ").append(key);
  return text;
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
  std::string text = "command ";
  text.append(command)
      .append(" expected a value for key ")
      .append(key)
      .append(" but the IPC call used a bytes payload");
  return text;
}

std::string state_not_managed_text(std::string_view command, std::string_view key) {
  std::string text = "state not managed for field `";
  text.append(key)
      .append("` on command `")
      .append(command)
      .append("`. You must call `.manage()` before using this command");
  return text;
}

// The pointer leads into the argument tree behind the invoke, so it must not be used after that
// tree is gone. Success with a null pointer is a normal outcome that callers have to test for.
ArgResult<const ArgValue*> find_arg(const Invoke& invoke, std::string_view key) {
  const ArgValue* args = invoke.args.json();
  if (args == nullptr) {
    return std::unexpected(
        invalid_args_text(key, invoke.name, bytes_payload_reason(invoke.name, key)));
  }
  return args->find(key);
}

ArgResult<std::string> read_text_arg(const Invoke& invoke, std::string_view key) {
  auto value = require_arg(invoke, key);
  if (!value) return std::unexpected(std::move(value.error()));
  // Both dereferences rely on require_arg, whose success never holds a null pointer.
  return wrap(invoke, key, text_value(**value));
}

ArgResult<std::optional<std::string>> read_optional_text_arg(const Invoke& invoke,
                                                             std::string_view key) {
  auto value = find_arg(invoke, key);
  if (!value) return std::unexpected(std::move(value.error()));
  // The pointer is tested first, because an absent key has no value on which to call is_null.
  if (*value == nullptr || (*value)->is_null()) return std::optional<std::string>();
  auto text = wrap(invoke, key, text_value(**value));
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

ArgResult<std::uint32_t> read_u32_arg(const Invoke& invoke, std::string_view key) {
  auto value = require_arg(invoke, key);
  if (!value) return std::unexpected(std::move(value.error()));
  // The cast below relies on the rule refusing whatever exceeds the limit passed here; 4294967296
  // would otherwise turn into 0.
  auto number = wrap(
      invoke, key, unsigned_value(**value, std::numeric_limits<std::uint32_t>::max(), kExpectU32));
  if (!number) return std::unexpected(std::move(number.error()));
  return static_cast<std::uint32_t>(*number);
}

ArgResult<std::optional<std::uint64_t>> read_optional_u64_arg(const Invoke& invoke,
                                                              std::string_view key) {
  auto value = find_arg(invoke, key);
  if (!value) return std::unexpected(std::move(value.error()));
  if (*value == nullptr || (*value)->is_null()) return std::optional<std::uint64_t>();
  auto number = wrap(
      invoke, key, unsigned_value(**value, std::numeric_limits<std::uint64_t>::max(), kExpectU64));
  if (!number) return std::unexpected(std::move(number.error()));
  // A sent 0 comes back as an optional that holds 0, distinct from the none given for null or an
  // absent key.
  return std::optional<std::uint64_t>(*number);
}

// A flag argument has to be sent: an absent key is refused here, whereas a bool field of an input
// record becomes true when absent.
ArgResult<bool> read_bool_arg(const Invoke& invoke, std::string_view key) {
  auto value = require_arg(invoke, key);
  if (!value) return std::unexpected(std::move(value.error()));
  return wrap(invoke, key, flag_value(**value));
}

}  // namespace lanternwick::commands

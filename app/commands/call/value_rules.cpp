/*
 * Checks a parsed argument value against an expected kind and returns either its content or the
 * text of the refusal. The rules test the kind before they read the member that belongs to it, and
 * the list rule applies the text rule to its elements.
 */
#include "app/commands/call/value_rules.h"

#include <variant>

namespace lanternwick::commands {

std::string invalid_type(const ArgValue& value, std::string_view expected) {
  return "invalid type: " + value.describe() + ", expected " + std::string(expected);
}

ValueResult<std::string> text_value(const ArgValue& value) {
  if (value.kind != ArgValue::Kind::kString)
    return std::unexpected(invalid_type(value, "a string"));
  return value.text;
}

ValueResult<std::vector<std::string>> text_list_value(const ArgValue& value) {
  if (value.kind != ArgValue::Kind::kArray) {
    return std::unexpected(invalid_type(value, "a sequence"));
  }
  std::vector<std::string> texts;
  texts.reserve(value.elements.size());
  for (const auto& element : value.elements) {
    auto text = text_value(element);
    // The element's own reason is passed on and names no index: ["a",5] is refused with the text
    // for 5 alone.
    if (!text) return std::unexpected(std::move(text.error()));
    texts.push_back(std::move(*text));
  }
  return texts;
}

ValueResult<bool> flag_value(const ArgValue& value) {
  if (value.kind != ArgValue::Kind::kBoolean) {
    return std::unexpected(invalid_type(value, "a boolean"));
  }
  return value.boolean;
}

ValueResult<std::uint64_t> unsigned_value(const ArgValue& value, std::uint64_t max,
                                          std::string_view expected) {
  if (value.kind != ArgValue::Kind::kNumber) return std::unexpected(invalid_type(value, expected));
  // get_if gives null unless the number is held as unsigned, so a negative integer falls through
  // to the last return, as does one above max: 300 with a max of 255 is an "invalid value".
  if (const auto* u = std::get_if<std::uint64_t>(&value.number); u && *u <= max) return *u;
  if (std::holds_alternative<double>(value.number)) {
    return std::unexpected(invalid_type(value, expected));
  }
  return std::unexpected("invalid value: " + value.describe() + ", expected " +
                         std::string(expected));
}

}  // namespace lanternwick::commands

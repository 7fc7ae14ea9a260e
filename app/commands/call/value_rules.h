#pragma once
// The value rules shared by the plain argument readers and the input-record readers: what each
// kind of value accepts, and the reason it gives for a value it refuses, in the wording of
// core/json ("invalid type: integer `5`, expected a string", "invalid value: integer `-1`,
// expected u32"). Reasons carry no line or column.
//
// Pure functions; any thread.

#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/call/arg_value.h"

namespace lanternwick::commands {

// A refused value's reason.
template <class T>
using ValueResult = std::expected<T, std::string>;

// What the integer refusals expect: the unsigned 32-bit numbers, the two counts of the transfer
// settings, and every other unsigned 64-bit number.
inline constexpr std::string_view kExpectU32 = "u32";
inline constexpr std::string_view kExpectCount = "size_t";
inline constexpr std::string_view kExpectU64 = "u64";

// "invalid type: {value}, expected {expected}".
std::string invalid_type(const ArgValue& value, std::string_view expected);

// A JSON string, kept as sent.
ValueResult<std::string> text_value(const ArgValue& value);
// An array of JSON strings; the first element that is not one is refused.
ValueResult<std::vector<std::string>> text_list_value(const ArgValue& value);
// true or false; null is refused like any other value.
ValueResult<bool> flag_value(const ArgValue& value);
// A JSON integer from 0 to `max`: a fraction or exponent is "invalid type" (floating point), a
// negative or larger integer "invalid value", anything else "invalid type".
ValueResult<std::uint64_t> unsigned_value(const ArgValue& value, std::uint64_t max,
                                          std::string_view expected);

}  // namespace lanternwick::commands

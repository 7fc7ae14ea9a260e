#pragma once
// How reading errors describe a value they refused: "string \"abc\"" (quote, backslash and control
// characters escaped), "integer `5`", "floating point `1.5`". The readers of this folder and the
// command-argument readers above them use these so that every refusal reads the same.
//
// Stateless; any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace lanternwick::json {

// A JSON number as it was read: unsigned when it is a non-negative integer within 64 bits, signed
// when it is a negative integer within 64 bits, double otherwise ("-0" is the double -0.0).
using JsonNumber = std::variant<std::uint64_t, std::int64_t, double>;

// "string \"...\"" with `text` between double quotes, quote, backslash and control characters
// escaped.
std::string describe_string(std::string_view text);
// "integer `N`" for the integer forms, "floating point `X`" for a double.
std::string describe_number(const JsonNumber& number);

}  // namespace lanternwick::json

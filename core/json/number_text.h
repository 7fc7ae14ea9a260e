#pragma once
// Decimal texts of doubles, as the readers write them into texts and error messages.

#include <string>

namespace lanternwick::json::detail {

// The shortest digits that read back as `value`, in positional notation, never with an exponent and
// without a decimal point when the value is whole: 2.5 -> "2.5", 1e-7 -> "0.0000001",
// 1e21 -> "1000000000000000000000", -0.0 -> "-0".
std::string shortest_positional(double value);

// `value` rounded to a whole number, every digit exact, no decimal point: 3.0 -> "3",
// 1e23 -> "99999999999999991611392", -0.0 -> "-0".
std::string whole_number_text(double value);

// How an error message shows a double: shortest_positional() with ".0" added when it has no point.
std::string float_description(double value);

}  // namespace lanternwick::json::detail

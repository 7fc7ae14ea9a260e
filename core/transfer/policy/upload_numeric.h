#pragma once
// The reader of the decimal texts the service may send as JSON numbers or strings (sizes, byte
// counts), which the record readers keep as text. Pure; any thread.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error/error.h"

namespace lanternwick::transfer {

// An optional leading "+" and one or more ASCII digits, at most 18446744073709551615; nothing
// else (no white space, no "-", no separators). Fails with invalid_input
// "invalid numeric string '{text}': {reason}", the reason being
//   "cannot parse integer from empty string"  for an empty text;
//   "invalid digit found in string"           for any other character, a lone "+" included;
//   "number too large to fit in target type"  for a larger value.
// Digits are read left to right, so a text that overflows before a bad character reports the
// overflow.
Result<std::uint64_t> parse_numeric_string(std::string_view text);

// The same grammar without the error: none for anything parse_numeric_string refuses.
std::optional<std::uint64_t> parse_decimal_text(std::string_view text);

}  // namespace lanternwick::transfer

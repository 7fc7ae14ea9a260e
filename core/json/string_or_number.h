#pragma once
// StringOrNumber: a value the service may send either as a JSON string or as a JSON number, and the
// number-or-text rule that turns it into text.
//
// Reading tries four forms in this order: text (a JSON string), unsigned (an integer from 0 to
// 2^64-1), signed (a negative integer down to -2^63), float (every other number: a fraction, an
// exponent, or an integer outside both ranges, read as the nearest double). `true`, `false`, arrays
// and objects match none of them.
//
// to_text():
//   text      unchanged ("0042" stays "0042", blanks are kept, "" stays "");
//   unsigned  its decimal digits;
//   signed    "-" and the digits of its magnitude;
//   float     a value within 2.220446049250313e-16 of its whole part is written rounded to a whole
//             number without a decimal point (3.0 -> "3", 1e21 -> 1 and 21 zeros, -0.0 -> "-0");
//             any other value in the shortest form that reads back as the same double, never with
//             an exponent (2.5 -> "2.5", 1e-7 -> "0.0000001").
//
// deserialize_string_or_number() is the field reader of every number-or-text field: `null` gives
// "0", anything else is read as a StringOrNumber and turned into text; a flag, an array or an
// object fails with "data did not match any variant of untagged enum StringOrNumber".
//
// Plain values; any thread.

#include <cstdint>
#include <string>
#include <variant>

namespace lanternwick::json {

class JsonReader;

struct StringOrNumber {
  std::variant<std::string, std::uint64_t, std::int64_t, double> value;

  std::string to_text() const;

  friend bool operator==(const StringOrNumber&, const StringOrNumber&) = default;
};

inline constexpr const char* kNoStringOrNumberVariant =
    "data did not match any variant of untagged enum StringOrNumber";

// Reads one number-or-text value at the reader's position into `out`. On failure answers false and
// leaves the error in the reader.
bool deserialize_string_or_number(JsonReader& reader, std::string& out);

}  // namespace lanternwick::json

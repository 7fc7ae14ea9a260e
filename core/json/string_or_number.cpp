/*
 * Turns a value that may arrive as a JSON string, number or null into plain text: the reader picks
 * the form, then a visitor chosen by the variant's alternative writes it out.
 */
#include "core/json/string_or_number.h"

#include <cmath>
#include <limits>

#include "core/json/number_text.h"
#include "core/json/reader.h"

namespace lanternwick::json {
namespace {

struct TextOf {
  std::string operator()(const std::string& text) const { return text; }
  std::string operator()(std::uint64_t value) const { return std::to_string(value); }
  std::string operator()(std::int64_t value) const { return std::to_string(value); }
  std::string operator()(double value) const {
    // The distance is taken from the value cut toward zero, so only values at or just past a whole
    // number count as whole: 2.9999999999999996 gives about 1 and keeps its digits.
    const double fraction = std::fabs(value - std::trunc(value));
    if (fraction < std::numeric_limits<double>::epsilon()) return detail::whole_number_text(value);
    return detail::shortest_positional(value);
  }
};

}  // namespace

std::string StringOrNumber::to_text() const { return std::visit(TextOf{}, value); }

bool deserialize_string_or_number(JsonReader& reader, std::string& out) {
  switch (reader.take_null()) {
    case JsonReader::Null::kNull:
      out.assign(1, '0');  // not `out = "0"`: GCC 12 misreports -Wrestrict on it at -O2
      return true;
    case JsonReader::Null::kFailed:
      return false;
    case JsonReader::Null::kValue:
      break;
  }
  StringOrNumber value;
  if (!reader.read_string_or_number(value)) return false;
  // Assigned only after a successful read, so a failure leaves `out` as it was.
  out = value.to_text();
  return true;
}

}  // namespace lanternwick::json

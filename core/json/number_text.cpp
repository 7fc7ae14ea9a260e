/*
 * Turns doubles into decimal text with the digits std::to_chars gives. The shortest round-trip
 * digits are laid out by hand without an exponent, and the description used in messages builds on
 * that result; whole numbers are written out exactly instead. NaN and the infinities are answered
 * first, as they have no digits to place.
 */
#include "core/json/number_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace lanternwick::json::detail {
namespace {

std::string non_finite_text(double value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

}  // namespace

std::string shortest_positional(double value) {
  if (!std::isfinite(value)) return non_finite_text(value);
  // Shortest round-trip digits come from the scientific form "d[.ddd]e±XX"; they are then placed
  // around the decimal point by hand so that no exponent ever appears.
  std::array<char, 64> buffer;
  // The longest result, a sign, 17 digits, a point and "e-308", takes 24 bytes, so the buffer
  // cannot run short.
  auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                              std::chars_format::scientific);
  std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));

  std::string out;
  if (!text.empty() && text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const std::size_t e_at = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e_at)) {
    if (c != '.') digits.push_back(c);
  }
  // The exponent carries a sign, as in "e+21" or "e-07"; atoi takes the plus, which from_chars
  // would refuse.
  int exponent = std::atoi(std::string(text.substr(e_at + 1)).c_str());

  // Digits before the decimal point.
  const long before = static_cast<long>(exponent) + 1;
  const long count = static_cast<long>(digits.size());
  if (before <= 0) {
    // 1e-7 has digits "1" and before = -6: six zeros follow "0.".
    out += "0.";
    out.append(static_cast<std::size_t>(-before), '0');
    out += digits;
  } else if (before >= count) {
    out += digits;
    // 1e21 has before = 22 and one digit, so 21 zeros follow.
    out.append(static_cast<std::size_t>(before - count), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(before));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(before), std::string::npos);
  }
  return out;
}

std::string whole_number_text(double value) {
  if (!std::isfinite(value)) return non_finite_text(value);
  // The largest double has 309 digits.
  std::array<char, 400> buffer;
  auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                              std::chars_format::fixed, 0);
  return std::string(buffer.data(), result.ptr);
}

std::string float_description(double value) {
  std::string text = shortest_positional(value);
  // "inf" and "NaN" have no point either and must stay as they are.
  if (std::isfinite(value) && text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace lanternwick::json::detail

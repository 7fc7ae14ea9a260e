/*
 * Reads unsigned decimal text into 64 bits through one shared scanner, read_decimal, and offers
 * its verdict in two forms. parse_numeric_string turns each fault into its own error text with the
 * input quoted, while parse_decimal_text folds them all into nullopt. Neither hands out the partly
 * built value that a failed scan leaves behind.
 */
#include "core/transfer/policy/upload_numeric.h"

#include <string>

namespace lanternwick::transfer {
namespace {

enum class NumericFault { None, Empty, InvalidDigit, TooLarge };

NumericFault read_decimal(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return NumericFault::Empty;
  std::string_view digits = text;
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    if (digits.empty()) return NumericFault::InvalidDigit;
  }
  value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return NumericFault::InvalidDigit;
    // Both steps are checked because either can overflow: 20000000000000000000 fails at its last
    // multiplication, while 18446744073709551616 gets through that with 18446744073709551610 and
    // fails on adding 6.
    if (__builtin_mul_overflow(value, std::uint64_t{10}, &value) ||
        __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value)) {
      return NumericFault::TooLarge;
    }
  }
  return NumericFault::None;
}

}  // namespace

Result<std::uint64_t> parse_numeric_string(std::string_view text) {
  std::uint64_t value = 0;
  const char* reason = nullptr;
  switch (read_decimal(text, value)) {
    case NumericFault::None:
      return value;
    case NumericFault::Empty:
      reason = "cannot parse integer from empty string";
      break;
    case NumericFault::InvalidDigit:
      reason = "invalid digit found in string";
      break;
    case NumericFault::TooLarge:
      reason = "number too large to fit in target type";
      break;
  }
  return fail(
      CoreError::invalid_input("invalid numeric string '" + std::string(text) + "': " + reason));
}

std::optional<std::uint64_t> parse_decimal_text(std::string_view text) {
  std::uint64_t value = 0;
  if (read_decimal(text, value) != NumericFault::None) return std::nullopt;
  return value;
}

}  // namespace lanternwick::transfer

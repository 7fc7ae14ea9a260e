/*
 * Checks text by decoding it one code point at a time. Both public functions walk the same
 * decoder, which moves the index only on success, so they must stop at the first -1 or they would
 * loop forever.
 */
#include "core/state/text_checks.h"

#include <unicode/uchar.h>

#include <cstdint>

namespace lanternwick::state {
namespace {

// Decodes the code point at text[i] and advances i past it; -1 for an ill-formed sequence.
std::int32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  std::size_t length;
  std::int32_t cp;
  std::int32_t min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  // Checked before any continuation byte is read, so a sequence cut off by the end of the text is
  // refused without reading past it.
  if (text.size() - i < length) return -1;
  for (std::size_t k = 1; k < length; ++k) {
    const std::uint8_t b = byte(i + k);
    if ((b & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The minimum catches overlong forms: E0 80 80 decodes to 0, below 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  i += length;
  return cp;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (next_code_point(text, i) < 0) return false;
  }
  return true;
}

bool is_blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::int32_t cp = next_code_point(text, i);
    if (cp < 0 || !u_isUWhiteSpace(cp)) return false;
  }
  return true;
}

}  // namespace lanternwick::state

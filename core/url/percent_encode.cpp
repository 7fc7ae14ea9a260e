/*
 * Decides which bytes each part of a URL must escape, and converts single bytes to and from their
 * "%XX" form. Decoding gives raw bytes that need not be valid UTF-8, so callers check or repair
 * them.
 */
#include "core/url/percent_encode.h"

namespace lanternwick::url {

bool in_encode_set(unsigned char c, EncodeSet set) noexcept {
  if (c < 0x20 || c > 0x7E) return true;
  if (set == EncodeSet::kC0Control) return false;
  if (set == EncodeSet::kFragment) {
    return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  }
  const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  if (set == EncodeSet::kQuery) return query;
  if (set == EncodeSet::kSpecialQuery) return query || c == '\'';
  const bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
  if (set == EncodeSet::kPath) return path;
  // Only kUserinfo gets this far, so a new set needs its own return above.
  return path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' ||
         c == '\\' || c == ']' || c == '|';
}

void append_percent_encoded(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0x0F]);
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Both digits must lie inside the text; a "%4" at the end is kept as written.
    const int high = i + 2 < text.size() ? hex_value(static_cast<unsigned char>(text[i + 1])) : -1;
    const int low = i + 2 < text.size() ? hex_value(static_cast<unsigned char>(text[i + 2])) : -1;
    if (c == '%' && high >= 0 && low >= 0) {
      out.push_back(static_cast<char>(high * 16 + low));
      // Skipping the digits makes this a single pass: "%2541" gives "%41", not "A".
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace lanternwick::url

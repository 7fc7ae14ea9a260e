#pragma once
// Percent-encoding and decoding, shared by the URL parser, the host parser and the encoders.
// Everything works on UTF-8 bytes: a code point outside ASCII is encoded byte by byte, which is
// what encoding its UTF-8 form gives, since every set below holds all non-ASCII code points.

#include <string>
#include <string_view>

#include "core/text/ascii.h"

namespace lanternwick::url {

// The URL Standard's percent-encode sets, each a superset of the one before it.
enum class EncodeSet {
  kC0Control,     // C0 controls and every byte above 0x7E
  kFragment,      // C0 control set and space " < > `
  kQuery,         // C0 control set and space " # < >
  kSpecialQuery,  // query set and '
  kPath,          // query set and ? ^ ` { }
  kUserinfo,      // path set and / : ; = @ [ \ ] |
};

bool in_encode_set(unsigned char byte, EncodeSet set) noexcept;

// Appends "%XX" with upper-case hex digits.
void append_percent_encoded(std::string& out, unsigned char byte);

// Appends the byte, percent-encoded when it belongs to the set.
inline void append_encoded(std::string& out, unsigned char byte, EncodeSet set) {
  if (in_encode_set(byte, set)) {
    append_percent_encoded(out, byte);
  } else {
    out.push_back(static_cast<char>(byte));
  }
}

// Replaces every "%XX" with two hex digits by its byte; any other '%' is kept as it is.
std::string percent_decode(std::string_view text);

constexpr bool is_ascii_alpha(unsigned char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_digit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_hex_digit(unsigned char c) noexcept {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool is_ascii_alphanumeric(unsigned char c) noexcept {
  return is_ascii_alpha(c) || is_ascii_digit(c);
}
constexpr int hex_value(unsigned char c) noexcept {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

using text::ascii_iequals;
using text::ascii_lowercase;

}  // namespace lanternwick::url

#include "core/text/utf8.h"

#include <unicode/uchar.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lanternwick::text {
namespace {

// One step of the decoder: a well-formed sequence, or the ill-formed subpart to replace.
struct Sequence {
  std::size_t length = 0;  // bytes taken; at least 1
  bool valid = false;
  bool truncated = false;  // ill-formed only because the input ended inside it
  char32_t code_point = 0;
};

// Reads the sequence at the start of `s` (not empty), following the table of well-formed byte
// sequences: no overlong forms, no surrogates, nothing above U+10FFFF.
Sequence next_sequence(std::string_view s) {
  const auto lead = static_cast<std::uint8_t>(s[0]);
  if (lead < 0x80) return {1, true, false, lead};

  std::size_t trail = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  char32_t code_point = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail = 2;
    code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false, false, 0};
  }

  for (std::size_t i = 1; i <= trail; ++i) {
    if (i == s.size()) return {i, false, true, 0};
    const auto byte = static_cast<std::uint8_t>(s[i]);
    if (byte < low || byte > high) return {i, false, false, 0};
    code_point = (code_point << 6) | (byte & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return {trail + 1, true, false, code_point};
}

bool is_white_space(char32_t code_point) {
  // ASCII's White_Space is tab to carriage return and the space; the rest goes to the tables.
  if (code_point < 0x80) return code_point == ' ' || (code_point >= '\t' && code_point <= '\r');
  return u_isUWhiteSpace(static_cast<UChar32>(code_point)) != 0;
}

}  // namespace

std::optional<std::string> utf8_error(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const Sequence seq = next_sequence(bytes.substr(at));
    if (!seq.valid) {
      if (seq.truncated) return "incomplete utf-8 byte sequence from index " + std::to_string(at);
      return "invalid utf-8 sequence of " + std::to_string(seq.length) + " bytes from index " +
             std::to_string(at);
    }
    at += seq.length;
  }
  return std::nullopt;
}

namespace {

bool is_ascii_word(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof(word));
  return (word & 0x8080808080808080ULL) == 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
  // Stored names, ids and paths are mostly ASCII: eight bytes at a time until one is not. The
  // bytes past the last whole eight are read as the last eight of the text, again in part: a
  // save checks a dozen short texts a row, and most end in such bytes.
  std::size_t at = 0;
  if (bytes.size() >= 8) {
    for (; at + 8 <= bytes.size(); at += 8) {
      if (!is_ascii_word(bytes.data() + at)) break;
    }
    if (at == bytes.size()) return true;
    if (at + 8 > bytes.size() && is_ascii_word(bytes.data() + bytes.size() - 8)) return true;
  } else {
    while (at < bytes.size() && static_cast<std::uint8_t>(bytes[at]) < 0x80) ++at;
  }
  // Every byte before `at` is ASCII, so a sequence begins there.
  while (at < bytes.size()) {
    // The ASCII between other characters, a byte at a time.
    if (static_cast<unsigned char>(bytes[at]) < 0x80) {
      ++at;
      continue;
    }
    const Sequence seq = next_sequence(bytes.substr(at));
    if (!seq.valid) return false;
    at += seq.length;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  if (is_valid_utf8(bytes)) return std::string(bytes);  // nearly always: one copy, no walk
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const Sequence seq = next_sequence(bytes.substr(at));
    if (seq.valid)
      out.append(bytes.substr(at, seq.length));
    else
      out.append(kReplacement);
    at += seq.length;
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Sequence seq = next_sequence(text.substr(begin));
    if (!seq.valid || !is_white_space(seq.code_point)) break;
    begin += seq.length;
  }
  // The end lies just past the last character that is not white space.
  std::size_t end = begin;
  for (std::size_t at = begin; at < text.size();) {
    const Sequence seq = next_sequence(text.substr(at));
    at += seq.length;
    if (!seq.valid || !is_white_space(seq.code_point)) end = at;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) {
  // Stops at the first character that is not white space: a stamp or a name is decided there.
  for (std::size_t at = 0; at < text.size();) {
    const Sequence seq = next_sequence(text.substr(at));
    if (!seq.valid || !is_white_space(seq.code_point)) return false;
    at += seq.length;
  }
  return true;
}

}  // namespace lanternwick::text

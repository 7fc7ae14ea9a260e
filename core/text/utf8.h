#pragma once
// UTF-8 checks and repairs for text that comes from outside the process (replies, files, a
// child's output, database rows).
//
// Text inside the system is UTF-8. Output that must be a value is checked and refused when it is
// not (utf8_error); output that only feeds an error text is repaired instead (decode_utf8_lossy),
// so a tool's odd bytes never hide its message. Pure functions: any thread may call them.

#include <optional>
#include <string>
#include <string_view>

namespace lanternwick::text {

// Why `bytes` is not well-formed UTF-8, or none when it is. The text names the first fault:
// "invalid utf-8 sequence of 1 bytes from index 3" or "incomplete utf-8 byte sequence from index 5"
// (when the bytes end inside a sequence).
std::optional<std::string> utf8_error(std::string_view bytes);

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes) noexcept;

// `bytes` with every ill-formed sequence replaced by U+FFFD, one replacement per maximal
// ill-formed subpart (the Unicode recommended practice), so valid text passes unchanged.
std::string decode_utf8_lossy(std::string_view bytes);

// `text` (well-formed UTF-8) without the Unicode White_Space characters at both ends.
std::string_view trim_white_space(std::string_view text);

// True when `text` is empty or made only of White_Space characters. Ill-formed text is never
// blank.
bool is_blank(std::string_view text);

}  // namespace lanternwick::text

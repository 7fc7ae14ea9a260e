#pragma once
// Text checks of the store: UTF-8 validity and Unicode blankness. Pure functions, any thread.

#include <string_view>

namespace lanternwick::state {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// True when `text` is empty or made only of characters with the Unicode White_Space property
// (tab, line feed, space, next line, no-break space, the other Unicode spaces and separators...).
// Text that is not valid UTF-8 is never blank.
bool is_blank(std::string_view text);

}  // namespace lanternwick::state

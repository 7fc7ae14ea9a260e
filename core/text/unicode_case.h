#pragma once
// Full Unicode lower-casing (ICU's root-locale mapping, so the user's locale never changes it),
// for comparisons that must ignore letter case in any script: path claims of a download batch.
// Pure; any thread.

#include <string>
#include <string_view>

namespace lanternwick::text {

// `text` with every character mapped by the full Unicode lower-case mapping (one character may
// become several, as "İ" does). Ill-formed UTF-8 is replaced by U+FFFD first.
std::string unicode_lowercase(std::string_view text);

}  // namespace lanternwick::text

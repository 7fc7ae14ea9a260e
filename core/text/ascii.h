#pragma once
// ASCII letter-case helpers for protocol text (schemes, hosts, header names, fixed phrases), where
// case is folded in ASCII only and other bytes stay as they are. Pure; any thread.

#include <string>
#include <string_view>

namespace lanternwick::text {

constexpr char ascii_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` with A-Z turned into a-z.
std::string ascii_lowercase(std::string_view text);

// Equal when A-Z and a-z are taken as the same letters.
bool ascii_iequals(std::string_view a, std::string_view b) noexcept;

// True when `needle` occurs in `text`, A-Z and a-z taken as the same letters.
bool ascii_icontains(std::string_view text, std::string_view needle) noexcept;

}  // namespace lanternwick::text

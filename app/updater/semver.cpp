/*
 * Reads version text into numbers and identifiers, and ranks two versions. Parsing cuts from the
 * right, build first and then pre-release, which leaves the three numbers; one bad part makes the
 * whole text unreadable. The comparison relies on that strictness: numeric identifiers without
 * leading zeros can be ranked by length and then by text.
 */
#include "app/updater/semver.h"

#include <algorithm>
#include <charconv>

namespace lanternwick::updater {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Also true for an empty text, so number() and identifiers() test for that first.
bool all_digits(std::string_view text) { return std::all_of(text.begin(), text.end(), is_digit); }

// A number without a leading zero that fits 64 bits.
std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty() || !all_digits(text) || (text.size() > 1 && text.front() == '0')) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Catches overflow: 18446744073709551616 is one more than 64 bits can hold.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Dot-separated identifiers; numeric ones checked as numbers when `numbers_strict`.
std::optional<std::vector<std::string>> identifiers(std::string_view text, bool numbers_strict) {
  std::vector<std::string> out;
  while (true) {
    const auto dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    // A trailing or doubled dot ends up here: "beta." leaves an empty last part and is refused.
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) {
      return std::nullopt;
    }
    // "rc.01" is refused as a pre-release, while the same text is accepted as build metadata.
    if (numbers_strict && all_digits(part) && !number(part)) return std::nullopt;
    out.emplace_back(part);
    if (dot == std::string_view::npos) return out;
    text.remove_prefix(dot + 1);
  }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  // Compared as plain text, "10" would sort before "9"; by length it ranks above.
  if (a_numeric && b_numeric) {
    // Both are canonical numbers: the longer one is larger.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_numeric != b_numeric)
    return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  // Build metadata goes first because it may hold a hyphen: in "1.0.0+a-b" the search for a dash
  // would otherwise find a pre-release "b".
  const auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    version.build = std::move(*build);
    text = text.substr(0, plus);
  }
  const auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    version.pre_release = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto value = number(text.substr(0, dot));
    if (!value) return std::nullopt;
    *parts[i] = *value;
    if (dot != std::string_view::npos) text.remove_prefix(dot + 1);
  }
  return version;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // With true ranking above false, the side without a pre-release is the greater; two plain
  // releases come out equal.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // A release ranks above its own pre-releases.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  const std::size_t shared = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < shared; ++i) {
    if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  // When the shared identifiers are equal the longer list ranks higher: "beta" is below "beta.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace lanternwick::updater

/*
 * Reads a comma-separated directive list into target and level pairs and decides with them whether
 * an event is logged. parse() validates each piece with is_target() and parse_level() and gives up
 * on the whole list at the first bad one, in which case from_environment() uses the defaults.
 * admits() scans the pairs for the longest target that covers the event's, and as_target_filter()
 * wraps that decision as a function for the logging core.
 */
#include "app/logging/log_filter.h"

#include <cctype>
#include <utility>

namespace lanternwick::app {
namespace {

// Folds only A to Z, by adding 32 ('A' 65 becomes 'a' 97), so the result does not depend on the
// locale.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim_ascii(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// False when `text` is not a level; `out` none means "off".
bool parse_level(std::string_view text, std::optional<log::Level>& out) {
  using log::Level;
  static constexpr std::pair<std::string_view, Level> kLevels[] = {
      {"error", Level::kError}, {"warn", Level::kWarn},   {"info", Level::kInfo},
      {"debug", Level::kDebug}, {"trace", Level::kTrace},
  };
  // "off" has no entry in the table because it yields no level. Callers must look at the return
  // value: "off" answers true with `out` empty, while "loud" answers false.
  if (equals_ascii_nocase(text, "off")) {
    out.reset();
    return true;
  }
  for (const auto& [name, level] : kLevels) {
    if (equals_ascii_nocase(text, name)) {
      out = level;
      return true;
    }
  }
  return false;
}

// A target is a module path: names of letters, digits and "_" joined by "::".
bool is_target(std::string_view text) {
  if (text.empty()) return false;
  std::size_t i = 0;
  while (i < text.size()) {
    // A hyphen is accepted in a name as well, so "my-app::net" is a target.
    std::size_t start = i;
    while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) != 0 ||
                               text[i] == '_' || text[i] == '-')) {
      ++i;
    }
    // An empty name is refused, as in "::a" or "a::::b".
    if (i == start) return false;
    if (i == text.size()) break;
    // substr stops at the end of the text, so the lone colon of "a:" compares unequal and is
    // refused.
    if (text.substr(i, 2) != "::") return false;
    i += 2;
    if (i == text.size()) return false;
  }
  return true;
}

// What follows the prefix must be nothing or begin with "::". "app" covers "app" and "app::net"
// but not "apple", where "le" is left over.
bool covers(std::string_view directive_target, std::string_view target) {
  if (directive_target.empty()) return true;
  if (!target.starts_with(directive_target)) return false;
  return target.size() == directive_target.size() ||
         target.substr(directive_target.size()).starts_with("::");
}

}  // namespace

std::optional<LogFilter> LogFilter::parse(std::string_view directives) {
  LogFilter filter;
  while (true) {
    std::size_t comma = directives.find(',');
    // Without a comma the count is npos, and the piece is all that remains.
    std::string_view piece = trim_ascii(directives.substr(0, comma));
    if (!piece.empty()) {
      Directive d;
      // Splits at the first "=", so "a=b=info" leaves "b=info" as the level and fails the whole
      // list.
      std::size_t eq = piece.find('=');
      std::string_view level_text = piece;
      if (eq != std::string_view::npos) {
        std::string_view target = trim_ascii(piece.substr(0, eq));
        if (!is_target(target)) return std::nullopt;
        d.target = std::string(target);
        level_text = trim_ascii(piece.substr(eq + 1));
      }
      if (!parse_level(level_text, d.level)) return std::nullopt;
      filter.directives_.push_back(std::move(d));
    }
    if (comma == std::string_view::npos) break;
    directives.remove_prefix(comma + 1);
  }
  if (filter.directives_.empty()) return std::nullopt;
  return filter;
}

// Dereferenced without a check, so kDefaultLogDirectives must always parse.
LogFilter LogFilter::default_filter() { return *parse(kDefaultLogDirectives); }

LogFilter LogFilter::from_environment(const EnvReader& env) {
  if (auto value = env(kLogFilterVariable)) {
    if (auto parsed = parse(*value)) return std::move(*parsed);
  }
  return default_filter();
}

bool LogFilter::admits(log::Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    if (!covers(d.target, target)) continue;
    // With "info,app=debug", the target "app::net" first matches the empty target (length 0), then
    // "app" (length 3), and debug passes. The comparison is >= so that a later directive of equal
    // length replaces an earlier one.
    if (best == nullptr || d.target.size() >= best->target.size()) best = &d;
  }
  // A winning "off" directive leaves `limit` empty, which refuses even errors; having no matching
  // directive at all still lets errors through.
  std::optional<log::Level> limit = best ? best->level : std::optional(log::Level::kError);
  return limit && level <= *limit;
}

log::TargetFilter LogFilter::as_target_filter() const {
  // Captures a copy, so the returned function may outlive this LogFilter.
  return [filter = *this](log::Level level, std::string_view target) {
    return filter.admits(level, target);
  };
}

}  // namespace lanternwick::app

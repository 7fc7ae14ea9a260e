#include "app/platform/desktop_entry.h"

namespace lanternwick::app {
namespace {

bool needs_quotes(std::string_view argument) {
  if (argument.empty()) return true;
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  return argument.find_first_of(kReserved) != std::string_view::npos;
}

}  // namespace

std::string desktop_exec_argument(std::string_view argument) {
  // First the Exec rules: quoting and the field-code escape.
  std::string exec;
  const bool quoted = needs_quotes(argument);
  if (quoted) exec += '"';
  for (char c : argument) {
    if (c == '%') {
      exec += "%%";
      continue;
    }
    if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) exec += '\\';
    exec += c;
  }
  if (quoted) exec += '"';
  // Then the value escaping every string of the file goes through.
  std::string value;
  for (char c : exec) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

}  // namespace lanternwick::app

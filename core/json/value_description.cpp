/*
 * Builds the wording for refused values in error messages, escaping strings byte by byte and
 * wording numbers by the variant alternative they hold.
 */
#include "core/json/value_description.h"

#include "core/json/number_text.h"

namespace lanternwick::json {

std::string describe_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "string \"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Lies above every byte value, so it cannot clash with a real control code.
    unsigned control = 0x100;  // none
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      control = c;
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      control = static_cast<unsigned char>(text[++i]);  // U+0080..U+009F
    }
    if (control == 0x100) {
      // Bytes of other multi-byte characters pass through one at a time, so UTF-8 text stays
      // intact.
      out.push_back(static_cast<char>(c));
      continue;
    }
    out += "\\u{";
    if (control >= 0x10) out.push_back(kHex[control >> 4]);
    out.push_back(kHex[control & 0xF]);
    out.push_back('}');
  }
  out.push_back('"');
  return out;
}

std::string describe_number(const JsonNumber& number) {
  if (const auto* u = std::get_if<std::uint64_t>(&number)) {
    return "integer `" + std::to_string(*u) + "`";
  }
  if (const auto* i = std::get_if<std::int64_t>(&number)) {
    return "integer `" + std::to_string(*i) + "`";
  }
  return "floating point `" + detail::float_description(std::get<double>(number)) + "`";
}

}  // namespace lanternwick::json

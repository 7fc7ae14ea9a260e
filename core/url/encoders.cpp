#include "core/url/encoders.h"

#include "core/url/percent_encode.h"

namespace lanternwick::url {

Result<std::string> encode_path_segment(std::string_view identifier) {
  if (identifier.empty()) {
    return fail(CoreError::invalid_input("identifier cannot be empty"));
  }
  if (identifier == "." || identifier == "..") {
    return fail(CoreError::invalid_input("identifier cannot be \".\" or \"..\""));
  }
  std::string out;
  out.reserve(identifier.size());
  for (const char ch : identifier) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_ascii_alphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      append_percent_encoded(out, c);
    }
  }
  return out;
}

std::string form_urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_ascii_alphanumeric(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      append_percent_encoded(out, c);
    }
  }
  return out;
}

std::string form_urlencoded_query(std::span<const FormField> fields) {
  std::string out;
  for (const FormField& field : fields) {
    if (!out.empty()) out.push_back('&');
    out += form_urlencode(field.name);
    out.push_back('=');
    out += form_urlencode(field.value);
  }
  return out;
}

}  // namespace lanternwick::url

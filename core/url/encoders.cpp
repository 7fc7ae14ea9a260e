/*
 * Writes identifiers and form fields byte by byte into text that can stand inside a URL, and reads
 * form-encoded text back into pairs. The two writers differ in the bytes they leave alone and in
 * how they treat a space, so their output is not interchangeable.
 */
#include "core/url/encoders.h"

#include "core/text/utf8.h"
#include "core/url/percent_encode.h"

namespace lanternwick::url {

Result<std::string> encode_path_segment(std::string_view identifier) {
  if (identifier.empty()) {
    return fail(CoreError::invalid_input("identifier cannot be empty"));
  }
  // The identifier is compared as given: "..." passes, and "%2e" becomes "%252e" because its '%'
  // is encoded too.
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
    // Each field adds at least its '=', so `out` is empty only before the first one, even when
    // names are empty.
    if (!out.empty()) out.push_back('&');
    out += form_urlencode(field.name);
    out.push_back('=');
    out += form_urlencode(field.value);
  }
  return out;
}

namespace {

std::string form_decode(std::string_view text) {
  std::string spaced(text);
  for (char& ch : spaced) {
    // This must come before percent decoding, or an escaped plus would turn into a space:
    // "a+b%2Bc" reads as "a b+c".
    if (ch == '+') ch = ' ';
  }
  return text::decode_utf8_lossy(percent_decode(spaced));
}

}  // namespace

std::vector<FormPair> parse_form_urlencoded(std::string_view query) {
  std::vector<FormPair> pairs;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      pairs.push_back({form_decode(piece), std::string()});
    } else {
      pairs.push_back({form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1))});
    }
  }
  return pairs;
}

}  // namespace lanternwick::url

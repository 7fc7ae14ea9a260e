/*
 * Folds and compares text byte by byte through ascii_lower; the substring search tries each start
 * position in turn with the equality test.
 */
#include "core/text/ascii.h"

namespace lanternwick::text {

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool ascii_icontains(std::string_view text, std::string_view needle) noexcept {
  if (needle.size() > text.size()) return false;
  // The last start still leaves room for the whole needle; an empty needle matches at 0, even in
  // empty text.
  for (std::size_t at = 0; at + needle.size() <= text.size(); ++at) {
    if (ascii_iequals(text.substr(at, needle.size()), needle)) return true;
  }
  return false;
}

}  // namespace lanternwick::text

/*
 * Lower-cases text by way of ICU's UTF-16 string: the input is repaired if ill-formed, widened,
 * mapped under the root locale and written back as UTF-8.
 */
#include "core/text/unicode_case.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/text/utf8.h"

namespace lanternwick::text {

std::string unicode_lowercase(std::string_view text) {
  const std::string repaired = is_valid_utf8(text) ? std::string(text) : decode_utf8_lossy(text);
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(
      icu::StringPiece(repaired.data(), static_cast<int32_t>(repaired.size())));
  wide.toLower(icu::Locale::getRoot());
  std::string lowered;
  wide.toUTF8String(lowered);
  return lowered;
}

}  // namespace lanternwick::text

/*
 * Checks three functions on raw bytes: utf8_error describes the first ill-formed sequence or gives
 * nullopt, decode_utf8_lossy puts U+FFFD in place of such sequences, and trim_white_space strips
 * the ends.
 */
#include "core/auth/utf8_text.h"

#include <gtest/gtest.h>

namespace lanternwick::auth {
namespace {

TEST(Utf8Text, ErrorNamesTheFirstIllFormedSequence) {
  // E2 82 opens a three-byte sequence: a z after it makes two invalid bytes, while the end of the
  // text makes it incomplete. ED and F4 are valid leads with a second byte out of range, so just
  // the lead is counted.
  const struct {
    std::string_view bytes;
    std::optional<std::string> error;
  } cases[] = {
      {"plain \xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80", std::nullopt},
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"a\xE2\x82z", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xE2\x82", "incomplete utf-8 byte sequence from index 0"},
      {"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},          // overlong
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // surrogate
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_error(c.bytes), c.error) << c.bytes;
}

TEST(Utf8Text, LossyDecodingReplacesEachMaximalIllFormedSubpart) {
  // C0 and AF each become a U+FFFD, while the cut-off F0 9F 98 becomes one. Literals are split
  // before b because a hex escape would take it in as another digit.
  const struct {
    std::string_view bytes;
    std::string_view decoded;
  } cases[] = {
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82z", "\xEF\xBF\xBDz"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.bytes), c.decoded) << c.bytes;
}

TEST(Utf8Text, TrimRemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim_white_space(" \t\xC2\xA0 a  b \xE3\x80\x80\r\n"), "a  b");
  EXPECT_EQ(trim_white_space(" \n "), "");
  EXPECT_EQ(trim_white_space(""), "");
  // U+200B ZERO WIDTH SPACE is not White_Space.
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B x "), "\xE2\x80\x8B x");
}

}  // namespace
}  // namespace lanternwick::auth

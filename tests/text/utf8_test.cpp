/*
 * Exercises the UTF-8 helpers on literal byte strings: the wording of errors, lossy decoding,
 * trimming, the blank check and plain validation. Tables pair an input with its expected result,
 * and the last test slides short sequences through ASCII padding.
 */
#include "core/text/utf8.h"

#include <gtest/gtest.h>

namespace lanternwick::text {
namespace {

// The index is the byte offset of the bad sequence, and the length covers the bytes that could
// still have begun a character: E2 82 before "z" is 2 bytes from index 1. Input that ends in the
// middle of a character is called incomplete instead.
TEST(Utf8Text, ErrorNamesTheFirstIllFormedSequence) {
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

// EF BF BD is U+FFFD, the replacement character. F0 9F 98 is one unfinished character and gives a
// single replacement, while neither C0 nor AF can start a character, so they give two.
TEST(Utf8Text, LossyDecodingReplacesEachMaximalIllFormedSubpart) {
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
  // The no-break space (C2 A0) and the ideographic space (E3 80 80) go from the ends; the two
  // spaces between a and b stay.
  EXPECT_EQ(trim_white_space(" \t\xC2\xA0 a  b \xE3\x80\x80\r\n"), "a  b");
  EXPECT_EQ(trim_white_space(" \n "), "");
  EXPECT_EQ(trim_white_space(""), "");
  // U+200B ZERO WIDTH SPACE is not White_Space.
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B x "), "\xE2\x80\x8B x");
}

TEST(TextChecks, BlankMeansEmptyOrUnicodeWhiteSpaceOnly) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\n\v\f\r"));
  EXPECT_TRUE(is_blank("\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000"));
  EXPECT_FALSE(is_blank("\u200b"));  // zero width space is no White_Space
  EXPECT_FALSE(is_blank(" x "));
  // An ill-formed byte is content, not white space, even after a real space.
  EXPECT_FALSE(is_blank("\xff"));
  EXPECT_FALSE(is_blank(" \xff"));
  EXPECT_FALSE(is_blank("\x1c\x1f"));  // ASCII separators are no White_Space either
}

TEST(TextChecks, Utf8Validity) {
  EXPECT_TRUE(is_valid_utf8("plain é 日本 \U0001F600"));
  // The explicit length keeps the zero byte inside the view; a plain literal would end at it.
  EXPECT_TRUE(is_valid_utf8(std::string_view("a\0b", 3)));
  for (const char* bad : {"\xff", "\xc0\x80", "\xe0\x80\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                          "\xe2\x82", "\x80"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
  // Wherever a sequence falls among ASCII bytes: inside the eight-byte steps, across their end,
  // or among the last bytes read again.
  for (std::size_t before = 0; before <= 17; ++before) {
    // With no padding after it, E2 82 is cut off by the end of the text; otherwise a "z" breaks
    // it. Both must be refused.
    for (std::size_t after = 0; after <= 9; ++after) {
      const std::string pad_before(before, 'a');
      const std::string pad_after(after, 'z');
      for (const char* good : {"\xc3\xa9", "\xe6\x97\xa5", "\xf0\x9f\x98\x80"}) {
        const std::string text = pad_before + good + pad_after;
        EXPECT_TRUE(is_valid_utf8(text)) << before << " " << after;
      }
      for (const char* bad : {"\xff", "\x80", "\xe2\x82", "\xed\xa0\x80"}) {
        const std::string text = pad_before + bad + pad_after;
        EXPECT_FALSE(is_valid_utf8(text)) << before << " " << after;
      }
    }
  }
}

}  // namespace
}  // namespace lanternwick::text

/*
 * Checks that the ASCII helpers ignore case for ASCII letters only, and that bytes outside ASCII
 * pass through unchanged and compare exactly.
 */
#include "core/text/ascii.h"

#include <gtest/gtest.h>

namespace lanternwick::text {
namespace {

TEST(Ascii, CaseFoldsOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lowercase("HTTPS://Ex\xC3\x89.COM"), "https://ex\xC3\x89.com");
  EXPECT_TRUE(ascii_iequals("Content-Type", "content-type"));
  EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9"));  // É and é differ outside ASCII
  EXPECT_FALSE(ascii_iequals("abc", "abcd"));
  EXPECT_TRUE(
      ascii_icontains("The specified item could NOT BE FOUND in the keyring", "not be found"));
  // The second argument is the text searched for, so a needle longer than the first cannot match.
  EXPECT_FALSE(ascii_icontains("found", "not found"));
  EXPECT_TRUE(ascii_icontains("anything", ""));
}

}  // namespace
}  // namespace lanternwick::text

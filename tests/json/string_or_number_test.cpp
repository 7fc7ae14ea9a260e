// Number-or-text fields and StringOrNumber::to_text.

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "tests/json/test_records.h"

namespace lanternwick::json::testing {
namespace {

struct Row {
  std::string value;     // the JSON text of fileSize
  std::string expected;  // the text held, or the exact error text
};

TEST(StringOrNumber, NumberOrTextFieldTable) {
  // Texts are kept byte for byte, so "0042" keeps its zeros, while numbers are written anew
  // without an exponent and null becomes 0. The value starts at column 22. A value of the wrong
  // type is reported one byte past its end, so true, in columns 22 to 25, gives 26. Malformed JSON
  // inside the value takes precedence: [1,] is a trailing comma, not a failed match.
  const Row rows[] = {
      {"1024", "1024"},
      {R"("1024")", "1024"},
      {"-3", "-3"},
      {"2.5", "2.5"},
      {"2.0", "2"},
      {"1e21", "1000000000000000000000"},
      {"18446744073709551616", "18446744073709551616"},
      {"-0.0", "-0"},
      {"-0", "-0"},
      {"1e-7", "0.0000001"},
      {"0.0000001", "0.0000001"},
      {"null", "0"},
      {"1e3", "1000"},
      {"1000.0", "1000"},
      {"0.1", "0.1"},
      {"5242880", "5242880"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {R"("0042")", "0042"},
      {R"(" 12 ")", " 12 "},
      {R"("")", ""},
      {R"("abc")", "abc"},
      {"true",
       "data did not match any variant of untagged enum StringOrNumber at line 1 column 26"},
      {"false",
       "data did not match any variant of untagged enum StringOrNumber at line 1 column 27"},
      {"[1]", "data did not match any variant of untagged enum StringOrNumber at line 1 column 25"},
      {R"({"a":1})",
       "data did not match any variant of untagged enum StringOrNumber at line 1 column 29"},
      {"1e400", "number out of range at line 1 column 26"},
      {"tru", "expected ident at line 1 column 25"},
      {"[1,]", "trailing comma at line 1 column 25"},
  };
  for (const auto& row : rows) {
    const std::string input = R"({"id":"f","fileSize":)" + row.value + "}";
    auto result = parse_record<Sized>(input);
    // Holds either the field or the error text, so a row needs no mark for which outcome it
    // expects.
    EXPECT_EQ(result ? result->size : result.error().text(), row.expected) << row.value;
  }
}

TEST(StringOrNumber, ArrayFormAndAbsence) {
  auto sized = parse_record<Sized>(R"(["f",2.5])");
  ASSERT_TRUE(sized);
  EXPECT_EQ(sized->size, "2.5");
  EXPECT_EQ(error_of<Sized>(R"(["f",true])"),
            "data did not match any variant of untagged enum StringOrNumber at line 1 column 10");
  // With another element to come, the position has already moved over the comma and the space, to
  // column 11.
  EXPECT_EQ(error_of<Sized>(R"(["f",true, 1])"),
            "data did not match any variant of untagged enum StringOrNumber at line 1 column 11");
  // Null reads as 0 but absence is an error: the field has no default in either form.
  EXPECT_EQ(error_of<Sized>(R"({"id":"f"})"), "missing field `fileSize` at line 1 column 10");
  EXPECT_EQ(error_of<Sized>(R"(["f"])"),
            "invalid length 1, expected struct RemoteFile with 2 elements at line 1 column 5");
}

TEST(StringOrNumber, NestingUnderANumberOrTextFieldIsLimited) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // The brackets start at column 22 and the record itself takes one level of the 128, so the 127th
  // bracket is the one refused: 21 + 127 = 148. The limit applies even though an array would not
  // match this field anyway.
  EXPECT_EQ(error_of<Sized>(R"({"id":"f","fileSize":)" + deep + "}"),
            "recursion limit exceeded at line 1 column 148");
}

TEST(StringOrNumber, RawValueKeepsItsForm) {
  // The held type follows the JSON text: a quoted 7 stays a string, 7 is unsigned, -7 signed and
  // 7.5 a double. Null means no value in this record, unlike the field above that turns it into 0.
  auto held = parse_record<Holder>(R"([null,"7"])");
  ASSERT_TRUE(held);
  EXPECT_EQ(held->raw, (StringOrNumber{std::string("7")}));
  EXPECT_EQ(parse_record<Holder>("[null,7]")->raw, (StringOrNumber{std::uint64_t{7}}));
  EXPECT_EQ(parse_record<Holder>("[null,-7]")->raw, (StringOrNumber{std::int64_t{-7}}));
  EXPECT_EQ(parse_record<Holder>("[null,7.5]")->raw, (StringOrNumber{7.5}));
  EXPECT_EQ(parse_record<Holder>("[null,null]")->raw, std::nullopt);
  EXPECT_EQ(error_of<Holder>("[null,false]"),
            "data did not match any variant of untagged enum StringOrNumber at line 1 column 12");
}

TEST(StringOrNumber, ToTextOfEachForm) {
  // Fractions get the shortest digits that identify the double, so 0.1 stays 0.1, but whole values
  // are written out exactly: the double nearest to 1e23 is slightly below it, hence the run of
  // nines. A value below the epsilon of about 2.2e-16 loses its digits but keeps its sign, so
  // -1e-20 gives -0, while 1e-7 is well above it and is written in full.
  const std::pair<StringOrNumber, std::string> rows[] = {
      {{std::string(" 0042 ")}, " 0042 "},
      {{std::uint64_t{0}}, "0"},
      {{std::numeric_limits<std::uint64_t>::max()}, "18446744073709551615"},
      {{std::numeric_limits<std::int64_t>::min()}, "-9223372036854775808"},
      {{std::int64_t{-3}}, "-3"},
      {{3.0}, "3"},
      {{-2.5}, "-2.5"},
      {{1.5}, "1.5"},
      {{0.1}, "0.1"},
      {{1e-7}, "0.0000001"},
      {{123456.789}, "123456.789"},
      {{1e21}, "1000000000000000000000"},
      // Whole values are written with all their exact digits.
      {{1e23}, "99999999999999991611392"},
      {{-0.0}, "-0"},
      // Closer to zero than the double epsilon: a whole number.
      {{1e-20}, "0"},
      {{-1e-20}, "-0"},
      {{std::numeric_limits<double>::infinity()}, "inf"},
  };
  for (const auto& [value, text] : rows) EXPECT_EQ(value.to_text(), text);
}

}  // namespace
}  // namespace lanternwick::json::testing

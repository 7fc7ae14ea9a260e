// Counts of each width, the set of counts, lists, the nesting limit and skipping of deep values.

#include <string>

#include <gtest/gtest.h>

#include "tests/json/test_records.h"

namespace lanternwick::json::testing {
namespace {

// One row of a table: a whole JSON document and the single string that error_of must return for
// it.
struct Case {
  std::string input;
  std::string expected;  // "ok" or the exact error text
};

// Joins the piece to itself the given number of times, and gives an empty string for zero.
// Reserving the full size first avoids regrowth when a test asks for 100,000 pieces.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Each failing row breaks one position and leaves the others at 0. An integer that fits 64 bits
// but not the field is an invalid value; one too large for that is read as floating point and
// becomes an invalid type. The column is that of the last character read, so [256,0,0] fails at 4,
// the digit 6. For a list or map it is the column before the opening bracket, so [0,[],0] fails at
// 3.
TEST(JsonValueForms, CountsAtAndBeyondTheirRange) {
  // [u8, u32, u64]
  const Case cases[] = {
      {"[0,0,0]", "ok"},
      {"[255,4294967295,18446744073709551615]", "ok"},
      {"[256,0,0]", "invalid value: integer `256`, expected u8 at line 1 column 4"},
      {"[-1,0,0]", "invalid value: integer `-1`, expected u8 at line 1 column 3"},
      {"[0,4294967296,0]", "invalid value: integer `4294967296`, expected u32 at line 1 column 13"},
      {"[0,-5,0]", "invalid value: integer `-5`, expected u32 at line 1 column 5"},
      {"[0,0,18446744073709551616]",
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 25"},
      {"[0,0,-9223372036854775808]",
       "invalid value: integer `-9223372036854775808`, expected u64 at line 1 column 25"},
      {"[0,0,-9223372036854775809]",
       "invalid type: floating point `-9223372036854776000.0`, expected u64 at line 1 column 25"},
      // Fractions and exponents are refused even when the value is whole.
      {"[0,5.0,0]", "invalid type: floating point `5.0`, expected u32 at line 1 column 6"},
      {"[0,5e0,0]", "invalid type: floating point `5.0`, expected u32 at line 1 column 6"},
      {"[0,1e3,0]", "invalid type: floating point `1000.0`, expected u32 at line 1 column 6"},
      {"[0,2.5,0]", "invalid type: floating point `2.5`, expected u32 at line 1 column 6"},
      {"[0,-0,0]", "invalid type: floating point `-0.0`, expected u32 at line 1 column 5"},
      {"[0,0,1e-7]", "invalid type: floating point `0.0000001`, expected u64 at line 1 column 9"},
      {"[0,0,1e400]", "number out of range at line 1 column 10"},
      {R"([0,"5",0])", "invalid type: string \"5\", expected u32 at line 1 column 6"},
      {R"([0,"a\"b\n",0])", "invalid type: string \"a\\\"b\\n\", expected u32 at line 1 column 11"},
      {"[0,true,0]", "invalid type: boolean `true`, expected u32 at line 1 column 7"},
      {"[0,null,0]", "invalid type: null, expected u32 at line 1 column 7"},
      {"[0,[],0]", "invalid type: sequence, expected u32 at line 1 column 3"},
      {"[0,{},0]", "invalid type: map, expected u32 at line 1 column 3"},
      {"[0,01,0]", "invalid number at line 1 column 5"},
  };
  // Streaming the input names the failing row, since every row shares this one line.
  for (const auto& c : cases) EXPECT_EQ(error_of<Counts>(c.input), c.expected) << c.input;

  // The keys come in the reverse of the table order, to show that the object form goes by name.
  // All three maxima are then compared as stored values, which would expose a narrowing that the
  // "ok" row above cannot.
  auto counts =
      parse_record<Counts>(R"({"total":18446744073709551615,"page":4294967295,"version":255})");
  ASSERT_TRUE(counts);
  EXPECT_EQ(*counts, (Counts{255, 4294967295u, 18446744073709551615u}));
}

TEST(JsonValueForms, SetOfCountsIsOrderedAndUnique) {
  auto manifest = parse_record<Manifest>(
      R"({"version":2,"total_bytes":18446744073709551615,"chunk_size":33554432,"completed":[3,1,3]})");
  ASSERT_TRUE(manifest) << manifest.error().text();
  EXPECT_EQ(*manifest, (Manifest{2, 18446744073709551615u, 33554432, {1, 3}}));

  // An empty list satisfies the required field. The rows below show that null and an absent key do
  // not.
  auto empty = parse_record<Manifest>("[1,10,5,[]]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->completed.empty());

  // A missing key can only be known at the end of the object, so the first row reports column 44,
  // its closing brace. Elements of the set are checked as u32 one by one: 4294967295 passes and
  // the 4294967296 after it fails at its own last digit.
  const Case cases[] = {
      {R"({"version":1,"total_bytes":1,"chunk_size":1})",
       "missing field `completed` at line 1 column 44"},
      {R"([1,1,1,null])", "invalid type: null, expected a sequence at line 1 column 11"},
      {R"([1,1,1,{}])", "invalid type: map, expected a sequence at line 1 column 7"},
      {R"([1,1,1,[4294967295,4294967296]])",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 29"},
      {R"([1,1,1,[-1]])", "invalid value: integer `-1`, expected u32 at line 1 column 10"},
      {R"([1,1,33554432.0,[]])",
       "invalid type: floating point `33554432.0`, expected u64 at line 1 column 15"},
      {R"([256,1,1,[]])", "invalid value: integer `256`, expected u8 at line 1 column 4"},
      {R"([1,1,1,[1,]])", "trailing comma at line 1 column 11"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Manifest>(c.input), c.expected) << c.input;
}

TEST(JsonValueForms, ListsKeepOrderAndRepeats) {
  auto page = parse_record<Page>(R"({"room":"r","folders":["b","a","b"]})");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->folders, (std::vector<std::string>{"b", "a", "b"}));
  // The wrong element is reported where it stands, at column 28, and not at the start of the list.
  EXPECT_EQ(error_of<Page>(R"({"room":"r","folders":["a",1]})"),
            "invalid type: integer `1`, expected a string at line 1 column 28");
  EXPECT_EQ(error_of<Page>(R"({"room":"r","folders":"a"})"),
            "invalid type: string \"a\", expected a sequence at line 1 column 25");
}

TEST(JsonValueForms, RecordsAndListsNestAtMost127Levels) {
  // A Tree in array form alternates record and list levels: every bracket is one level.
  EXPECT_EQ(error_of<Tree>(repeat("[", 127) + repeat("]", 127)), "ok");
  // The 128th bracket is the first one refused, so the error carries its column. The
  // 100,000-bracket input below stops at that same column, which shows that the reader gives up
  // there and does not descend further.
  EXPECT_EQ(error_of<Tree>(repeat("[", 128) + repeat("]", 128)),
            "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(error_of<Tree>(repeat("[", 100'000) + repeat("]", 100'000)),
            "recursion limit exceeded at line 1 column 128");

  // Object form: each {"children":[ opens two levels.
  const std::string open = R"({"children":[)";
  // 63 openings make 126 levels and the inner {} is the 127th, the deepest that is allowed.
  EXPECT_EQ(error_of<Tree>(repeat(open, 63) + "{}" + repeat("]}", 63)), "ok");
  // The 64th opening ends on level 128. Its list bracket is the last of 13 characters, so the
  // column is 64 * 13 = 832.
  EXPECT_EQ(error_of<Tree>(repeat(open, 64) + repeat("]}", 64)),
            "recursion limit exceeded at line 1 column " + std::to_string(64 * open.size()));

  // A JSON-valued field: the record is the first level.
  EXPECT_EQ(error_of<Holder>("[" + repeat("[", 126) + repeat("]", 126) + "]"), "ok");
  EXPECT_EQ(error_of<Holder>("[" + repeat("[", 127) + repeat("]", 127) + "]"),
            "recursion limit exceeded at line 1 column 128");
  // The prefix {"value": takes 9 characters and level 1. Each inner opening takes 5, so 126 of
  // them reach level 127, and the brace of the next one is at column 9 + 630 + 1 = 640.
  EXPECT_EQ(
      error_of<Holder>(R"({"value":)" + repeat("{\"a\":", 127) + "1" + repeat("}", 127) + "}"),
      "recursion limit exceeded at line 1 column " + std::to_string(9 + 126 * 5 + 1));
}

TEST(JsonValueForms, UnknownKeysSkipValuesOfAnyDepth) {
  // Holds the three required fields and the closing brace. "ok" therefore also proves that reading
  // resumed at the right place after the skipped value.
  const std::string tail = R"("id":"1","email":"e","role":"r"})";
  // Both depths are past the 127 levels allowed for values that are kept, so skipping must not
  // count against that limit. The larger one would also strain a skipper that recursed once per
  // level.
  for (std::size_t depth : {200u, 100'000u}) {
    EXPECT_EQ(
        error_of<UserInfo>(R"({"deep":)" + repeat("[", depth) + repeat("]", depth) + "," + tail),
        "ok")
        << depth;
    EXPECT_EQ(error_of<UserInfo>(R"({"deep":)" + repeat(R"({"a":)", depth) + "null" +
                                 repeat("}", depth) + "," + tail),
              "ok")
        << depth;
  }
  // Still well-formed JSON is required, however deep.
  EXPECT_EQ(error_of<UserInfo>(R"({"deep":)" + repeat("[", 200) + repeat("]", 199) + "}"),
            "expected `,` or `]` at line 1 column " + std::to_string(8 + 200 + 199 + 1));
  // The input just stops, so the column is that of its last character, 100,008.
  EXPECT_EQ(error_of<UserInfo>(R"({"deep":)" + repeat("[", 100'000)),
            "EOF while parsing a list at line 1 column " + std::to_string(8 + 100'000));
}

}  // namespace
}  // namespace lanternwick::json::testing

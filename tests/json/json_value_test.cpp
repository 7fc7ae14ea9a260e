// read_json_value: any single JSON text into a tree, under the same framing and nesting rules.

#include <string>

#include <gtest/gtest.h>

#include "core/json/json_value.h"

namespace lanternwick::json {
namespace {

// Folds success into the text "ok", so that one table can hold accepted and refused inputs side by
// side.
std::string error_of(std::string_view input) {
  auto result = parse_json_value(input);
  return result ? std::string("ok") : result.error().text();
}

TEST(JsonValue, ReadsEveryKindOfValue) {
  // Numbers keep the narrowest form that loses nothing: 18446744073709551615 is the largest
  // unsigned 64-bit value, so one more becomes a float. -0 is a float too, since an integer has no
  // negative zero.
  auto value = parse_json_value(
      " [1,-2,2.5,-0,18446744073709551615,18446744073709551616,\"s\\n\",true,null,{\"b\":1,\"a\":[]"
      "}] \n");
  ASSERT_TRUE(value) << value.error().text();
  const auto& v = *value;
  ASSERT_EQ(v.size(), 10u);
  EXPECT_TRUE(v[0].is_number_unsigned());
  EXPECT_EQ(v[0].get<std::uint64_t>(), 1u);
  EXPECT_TRUE(v[1].is_number_integer() && !v[1].is_number_unsigned());
  EXPECT_EQ(v[1].get<std::int64_t>(), -2);
  EXPECT_TRUE(v[2].is_number_float());
  EXPECT_TRUE(v[3].is_number_float());
  // The sign bit is tested because -0.0 compares equal to 0.0.
  EXPECT_TRUE(std::signbit(v[3].get<double>()));
  EXPECT_EQ(v[4].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_TRUE(v[5].is_number_float());
  EXPECT_EQ(v[6], "s\n");
  EXPECT_EQ(v[7], true);
  EXPECT_TRUE(v[8].is_null());
  // Objects in nlohmann::json are sorted by key by default, so the order b, a in the input makes
  // no difference here.
  EXPECT_EQ(v[9], (nlohmann::json{{"a", nlohmann::json::array()}, {"b", 1}}));

  // A result compares equal to a value only if it holds one, so a parse failure fails these checks
  // too.
  EXPECT_EQ(parse_json_value("{}"), nlohmann::json::object());
  EXPECT_EQ(parse_json_value("null"), nlohmann::json(nullptr));
  EXPECT_EQ(parse_json_value(R"("x")"), nlohmann::json("x"));
  // A repeated key keeps its last value.
  EXPECT_EQ(parse_json_value(R"({"a":1,"a":2})"), (nlohmann::json{{"a", 2}}));
}

TEST(JsonValue, FramingAndSyntax) {
  // 127 open arrays are accepted and the 128th is refused at its own bracket. The input of 100,000
  // brackets fails at that same column, so nesting depth in the input cannot run the reader deeper
  // than the limit.
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {std::string(127, '[') + std::string(127, ']'), "ok"},
      {std::string(128, '[') + std::string(128, ']'),
       "recursion limit exceeded at line 1 column 128"},
      {std::string(100'000, '['), "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(error_of(input), expected) << input;
}

TEST(JsonValue, FailureAsNetworkError) {
  auto result = read_json_value("");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(ErrorKind::Network));
  // message() leaves out the prefix for the kind of error but includes the position.
  EXPECT_EQ(result.error().message(), "EOF while parsing a value at line 1 column 0");
}

}  // namespace
}  // namespace lanternwick::json

// Whole-input rules: white space, the shape of the input, trailing text, malformed JSON and the
// position suffix of every error.

#include <string>

#include <gtest/gtest.h>

#include "tests/json/test_records.h"

namespace lanternwick::json::testing {
namespace {

// 33 bytes long, so the first byte after it stands at column 34, the figure in the trailing-text
// cases below.
constexpr std::string_view kUser = R"({"id":"1","email":"e","role":"r"})";

struct Case {
  std::string input;
  std::string expected;  // "ok" or the exact error text
};

std::string user_then(std::string_view tail) { return std::string(kUser) + std::string(tail); }

TEST(JsonFraming, WhiteSpaceAndTrailingText) {
  const Case cases[] = {
      {" \t\r\n" + user_then(" \n\t\r "), "ok"},
      {user_then("x"), "trailing characters at line 1 column 34"},
      {user_then(" \n x"), "trailing characters at line 2 column 2"},
      {user_then(std::string(kUser)), "trailing characters at line 1 column 34"},
      {user_then("\f"), "trailing characters at line 1 column 34"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n\t", "EOF while parsing a value at line 2 column 1"},
      // A byte-order mark, a form feed and a no-break space are not white space.
      {"\xEF\xBB\xBF" + std::string(kUser), "expected value at line 1 column 1"},
      {"\f" + std::string(kUser), "expected value at line 1 column 1"},
      {"\xC2\xA0" + std::string(kUser), "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<UserInfo>(c.input), c.expected) << c.input;
}

TEST(JsonFraming, OnlyAnObjectOrAnArrayIsARecord) {
  // A well-formed value of the wrong type is read to its end before it is refused, so the column
  // is that of its last byte: 3 for 1.5, and 5 for true after one space. A literal cut short by
  // the end of input is an EOF error, while a wrong letter inside it is "expected ident" at that
  // letter.
  const Case cases[] = {
      {"5", "invalid type: integer `5`, expected struct UserInfo at line 1 column 1"},
      {"-5", "invalid type: integer `-5`, expected struct UserInfo at line 1 column 2"},
      {"1.5", "invalid type: floating point `1.5`, expected struct UserInfo at line 1 column 3"},
      {R"("x")", "invalid type: string \"x\", expected struct UserInfo at line 1 column 3"},
      {"null", "invalid type: null, expected struct UserInfo at line 1 column 4"},
      {" true", "invalid type: boolean `true`, expected struct UserInfo at line 1 column 5"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulL", "expected ident at line 1 column 4"},
      {"}", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<UserInfo>(c.input), c.expected) << c.input;
}

TEST(JsonFraming, MalformedJsonGivesTheSyntaxMessage) {
  const Case cases[] = {
      {R"({"id" "1"})", "expected `:` at line 1 column 7"},
      {R"({"id":"1" "email":"e"})", "expected `,` or `}` at line 1 column 11"},
      {R"({id:"1"})", "key must be a string at line 1 column 2"},
      {R"({"id":"1)", "EOF while parsing a string at line 1 column 8"},
      {R"({"id":"\q"})", "invalid escape at line 1 column 9"},
      {R"({"id":"\u12"})", "invalid escape at line 1 column 13"},
      {R"({"id":"\u12)", "EOF while parsing a string at line 1 column 11"},
      {R"({"id":"\ud800"})", "unexpected end of hex escape at line 1 column 14"},
      {R"({"id":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 19"},
      {R"({"id":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 13"},
      {"{\"id\":\"a\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
      {"{\"id\":\"\xFF\"}", "invalid unicode code point at line 1 column 9"},
      {"{\"id\":\"\xC0\x80\"}", "invalid unicode code point at line 1 column 10"},
      {"{\"\xFF\":1}", "invalid unicode code point at line 1 column 4"},
      {R"({"id":tru})", "expected ident at line 1 column 10"},
      {R"({"id":)", "EOF while parsing a value at line 1 column 6"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {R"(["1")", "EOF while parsing a list at line 1 column 4"},
      {R"(["1" "e"])", "expected `,` or `]` at line 1 column 6"},
      {R"({"id":"1",})", "trailing comma at line 1 column 11"},
      {R"(["1",])", "trailing comma at line 1 column 6"},
      {R"(["1","e","r",])", "trailing comma at line 1 column 14"},
      {R"(["1","e","r","x"])", "trailing characters at line 1 column 14"},
      {R"({"id":01})", "invalid number at line 1 column 8"},
      {R"({"id":-})", "invalid number at line 1 column 8"},
      {R"({"id":1.})", "invalid number at line 1 column 9"},
      {R"({"id":1e})", "invalid number at line 1 column 9"},
      {R"({"id":1.)", "EOF while parsing a value at line 1 column 8"},
      // Under an unknown key the value is scanned for well-formedness only.
      {R"({"x":-})", "invalid number at line 1 column 7"},
      {R"({"x":[1,]})", "expected value at line 1 column 9"},
      {R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
      {R"({"x":{"a" 1}})", "expected `:` at line 1 column 11"},
      {R"({"x":{1:2}})", "key must be a string at line 1 column 7"},
      {R"({"x":{"a":1)", "EOF while parsing an object at line 1 column 11"},
      {R"({"x":"\q"})", "invalid escape at line 1 column 8"},
      {R"({"x":1.e5})", "invalid number at line 1 column 8"},
  };
  // Comparing the whole text pins message, line and column at once; the input is printed because
  // the loop gives no other clue to which row failed.
  for (const auto& c : cases) EXPECT_EQ(error_of<UserInfo>(c.input), c.expected) << c.input;
}

TEST(JsonFraming, LongStringsStopAtEveryQuoteEscapeAndControlCharacter) {
  // Plain runs of a string are scanned a block (sixteen bytes, or a word of eight) at a time: each
  // stop, and a byte above 0x7F that must not pass unchecked, is tried at every place of a text
  // three blocks long.
  const std::string plain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUV";
  // The bound is inclusive: at 48, the full length, the stop falls right after the third block and
  // the tail is empty; at 0 the head is empty.
  for (std::size_t at = 0; at <= plain.size(); ++at) {
    const std::string head = plain.substr(0, at);
    const std::string tail = plain.substr(at);
    const std::string start = R"({"id":")";

    // Four bytes of input, two escapes, become two characters of text. The tail must follow them
    // intact, which shows that block scanning resumes at the right byte after an escape.
    auto escaped =
        parse_record<UserInfo>(start + head + R"(\"\\)" + tail + R"(","email":"e","role":"r"})");
    ASSERT_TRUE(escaped) << at << ": " << escaped.error().to_core_error().display();
    EXPECT_EQ(escaped->id, head + "\"\\" + tail) << at;

    // Here the closing quote itself moves through the text. What follows it goes into the next
    // field, so a quote that was passed over or found late would spoil both values.
    auto ended =
        parse_record<UserInfo>(start + head + R"(","email":")" + tail + R"(","role":"r"})");
    ASSERT_TRUE(ended) << at;
    EXPECT_EQ(ended->id, head) << at;
    EXPECT_EQ(ended->email, tail) << at;

    for (const char control : {'\x00', '\x1f'}) {
      // The opening part is 7 bytes, so with at = 0 the control character is column 8. It is
      // reported as soon as it is met, and the tail plays no part.
      EXPECT_EQ(
          error_of<UserInfo>(start + head + control + tail + "\"}"),
          "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
              std::to_string(start.size() + at + 1))
          << at;
    }
    // Near the end of the input the last bytes are looked at one by one.
    for (const std::string end : {R"("})", R"(","email":"e","role":"r"})"}) {
      // The column does not depend on where the bad byte is, because the check comes at the
      // closing quote: 7 bytes of opening, 48 of plain text, 1 bad byte, then the quote at column
      // 57.
      EXPECT_EQ(error_of<UserInfo>(start + head + "\xFF" + tail + end),
                "invalid unicode code point at line 1 column " +
                    std::to_string(start.size() + plain.size() + 2))
          << at;
    }
  }
  // Bytes beside the stops' values that end nothing: a space, '!', '#', '[', ']' and bytes at and
  // above 0x80 (here a two-byte character) are read into the text.
  const std::string near = " !#[]\xC3\xA9 !#[]\xC3\xA9 !#[]";
  // The text is 19 bytes, so it covers one whole block of sixteen as well as a short rest.
  auto read = parse_record<UserInfo>(R"({"id":")" + near + R"(","email":"e","role":"r"})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->id, near);
}

TEST(JsonFraming, PositionsCountLinesAndBytes) {
  EXPECT_EQ(error_of<UserInfo>("{\n  \"id\": 5\n}"),
            "invalid type: integer `5`, expected a string at line 2 column 9");
  EXPECT_EQ(error_of<UserInfo>("{\r\n\"id\":\"1\"\r\n}"),
            "missing field `email` at line 3 column 1");
  // Columns count bytes: "é" is two.
  EXPECT_EQ(error_of<UserInfo>("{\"x\":\"\xC3\xA9\",\"id\":5}"),
            "invalid type: integer `5`, expected a string at line 1 column 16");
}

TEST(JsonFraming, ErrorsComeAsReadErrorsAndAsNetworkErrors) {
  auto plain = parse_record<UserInfo>("{}");
  ASSERT_FALSE(plain);
  // The error keeps its message free of the position, which is held as line and column beside it.
  // With every field missing, the first one is named.
  EXPECT_EQ(plain.error(), (JsonReadError{"missing field `id`", 1, 2}));

  auto wrapped = read_record<UserInfo>("{}");
  ASSERT_FALSE(wrapped);
  EXPECT_TRUE(wrapped.error().is(ErrorKind::Network));
  // In the wrapped form the position has become part of the text, and display puts the kind of
  // error in front.
  EXPECT_EQ(wrapped.error().display(), "network error: missing field `id` at line 1 column 2");
}

}  // namespace
}  // namespace lanternwick::json::testing

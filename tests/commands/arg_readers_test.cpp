// The plain argument readers and the answer channel.

#include "app/commands/call/arg_readers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lanternwick::commands {
namespace {

// The parse is checked with EXPECT because ASSERT returns without a value and cannot be used in a
// function that returns one. After a failed parse an empty object stands in, so the missing result
// is never dereferenced. The responder's callback does nothing, since a dropped responder still
// sends an answer.
Invoke invoke_with(std::string name, std::string_view args_json) {
  auto args = parse_arg_value(args_json);
  EXPECT_TRUE(args.has_value()) << args_json;
  return Invoke{std::move(name),
                InvokeArgs(args ? std::move(*args) : ArgValue::object()),
                Responder([](Answer) {}),
                {}};
}

TEST(ArgReadersTest, UnsignedThirtyTwoBitArguments) {
  struct Case {
    std::string args;
    std::string reason;  // empty: read
  };
  // The largest accepted value is 4294967295, and one more is refused as a value, as is -1. A
  // fraction, and also -0, counts as floating point and is refused as a type. Key names are
  // case-sensitive, so "Days" leaves "days" missing.
  const Case cases[] = {
      {R"({"days":30})", ""},
      {R"({"days":4294967295})", ""},
      {R"({"days":"30"})", R"(invalid type: string "30", expected u32)"},
      {R"({"days":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"days":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"days":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"days":-0})", "invalid type: floating point `-0.0`, expected u32"},
      {R"({"days":null})", "invalid type: null, expected u32"},
      {R"({"days":true})", "invalid type: boolean `true`, expected u32"},
      {R"({"days":[30]})", "invalid type: sequence, expected u32"},
      {R"({"days":{}})", "invalid type: map, expected u32"},
      {R"({"Days":30})", "command get_daily_bandwidth missing required key days"},
  };
  for (const Case& c : cases) {
    auto days = read_u32_arg(invoke_with("get_daily_bandwidth", c.args), "days");
    if (c.reason.empty()) {
      EXPECT_TRUE(days.has_value()) << c.args;
    } else {
      ASSERT_FALSE(days.has_value()) << c.args;
      EXPECT_EQ(days.error(), "invalid args `days` for command `get_daily_bandwidth`: " + c.reason);
    }
  }
  // The table only checks that good input is read, so this line checks the number itself.
  EXPECT_EQ(read_u32_arg(invoke_with("get_daily_bandwidth", R"({"days":7})"), "days").value(), 7u);
}

TEST(ArgReadersTest, TextFlagAndOptionalArguments) {
  const auto text = invoke_with("pause_transfer", R"({"transferId":5})");
  EXPECT_EQ(read_text_arg(text, "transferId").error(),
            "invalid args `transferId` for command `pause_transfer`: invalid type: integer `5`, "
            "expected a string");
  EXPECT_EQ(
      read_text_arg(invoke_with("pause_transfer", R"({"transferId":null})"), "transferId").error(),
      "invalid args `transferId` for command `pause_transfer`: invalid type: null, expected a "
      "string");
  // An empty text is a valid value for a required argument; only null, another type or a missing
  // key is refused.
  EXPECT_EQ(
      read_text_arg(invoke_with("pause_transfer", R"({"transferId":""})"), "transferId").value(),
      "");
  // A repeated argument key keeps its last value, as the bridge's parse would.
  EXPECT_EQ(read_text_arg(invoke_with("pause_transfer", R"({"transferId":1,"transferId":"t"})"),
                          "transferId")
                .value(),
            "t");

  EXPECT_EQ(
      read_bool_arg(invoke_with("set_close_behavior", R"({"hideToTray":"true"})"), "hideToTray")
          .error(),
      "invalid args `hideToTray` for command `set_close_behavior`: invalid type: string "
      "\"true\", expected a boolean");

  // Two layers are unwrapped: the outer one says the read succeeded, the inner one that no path
  // was given. A missing optional key is therefore not an error.
  EXPECT_FALSE(read_optional_text_arg(invoke_with("pick_download_directory", "{}"), "defaultPath")
                   .value()
                   .has_value());
  EXPECT_EQ(read_optional_text_arg(
                invoke_with("pick_download_directory", R"({"defaultPath":"/x"})"), "defaultPath")
                .value(),
            "/x");

  // A missing key and an explicit null must give the same result, a successful read with no limit.
  for (const char* none : {"{}", R"({"limitBps":null})"}) {
    auto limit = read_optional_u64_arg(invoke_with("set_global_bandwidth_limit", none), "limitBps");
    ASSERT_TRUE(limit.has_value());
    EXPECT_FALSE(limit->has_value());
  }
  EXPECT_EQ(read_optional_u64_arg(
                invoke_with("set_global_bandwidth_limit", R"({"limitBps":18446744073709551615})"),
                "limitBps")
                .value(),
            18446744073709551615u);
  EXPECT_EQ(read_optional_u64_arg(invoke_with("set_global_bandwidth_limit", R"({"limitBps":-5})"),
                                  "limitBps")
                .error(),
            "invalid args `limitBps` for command `set_global_bandwidth_limit`: invalid value: "
            "integer `-5`, expected u64");
  // One above the 64-bit maximum no longer fits an integer and is parsed as floating point. The
  // complaint is therefore about the type, and the number appears rounded, as
  // 18446744073709552000.0; -5 above is still an integer and fails on its value.
  EXPECT_EQ(read_optional_u64_arg(
                invoke_with("set_global_bandwidth_limit", R"({"limitBps":18446744073709551616})"),
                "limitBps")
                .error(),
            "invalid args `limitBps` for command `set_global_bandwidth_limit`: invalid type: "
            "floating point `18446744073709552000.0`, expected u64");

  // A bytes payload has no keys to look up, and even an optional argument then fails instead of
  // counting as absent.
  Invoke bytes{"set_global_bandwidth_limit", InvokeArgs::bytes({0}), Responder([](Answer) {}), {}};
  EXPECT_EQ(read_optional_u64_arg(bytes, "limitBps").error(),
            "invalid args `limitBps` for command `set_global_bandwidth_limit`: command "
            "set_global_bandwidth_limit expected a value for key limitBps but the IPC call used a "
            "bytes payload");
}

TEST(ArgReadersTest, ArgumentTextsCarryNoPosition) {
  // The third line is a space, "2", a comma and "]", so column 4 points at the bracket that
  // follows the comma, not at the comma.
  auto parsed = parse_arg_value("{\n  \"a\": [1,\n 2,]\n}");
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error(), "trailing comma at line 3 column 4");
  // Nesting beyond the lexer's limit fails cleanly.
  EXPECT_FALSE(parse_arg_value(std::string(200, '[') + std::string(200, ']')).has_value());
  // Together the two checks place the nesting limit somewhere from 100 up to 199 levels.
  EXPECT_TRUE(parse_arg_value(std::string(100, '[') + std::string(100, ']')).has_value());
}

TEST(ResponderTest, AnswersExactlyOnce) {
  std::vector<Answer> answers;
  {
    Responder responder([&](Answer a) { answers.push_back(std::move(a)); });
    // Copies share one answered state: the success sent through the copy also settles the
    // original, so its later failure is dropped. The block ends before the count is checked, so
    // answers sent on destruction would be counted too.
    Responder copy = responder;
    copy.succeed("{\"a\":1}");
    responder.fail("late");
    EXPECT_TRUE(responder.answered());
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], (Answer{true, "{\"a\":1}"}));

  answers.clear();
  {
    Responder([&](Answer a) { answers.push_back(std::move(a)); }).fail("a \"quoted\" text");
  }
  ASSERT_EQ(answers.size(), 1u);
  // A success passes its JSON on unchanged, while a failure takes plain text and turns it into a
  // quoted, escaped JSON string.
  EXPECT_EQ(answers[0], (Answer{false, R"("a \"quoted\" text")"}));

  // Dropped unanswered: the call still ends, with a failure.
  answers.clear();
  {
    Responder dropped([&](Answer a) { answers.push_back(std::move(a)); });
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok);
  // The expected text is built by adding quotes alone, so this holds only while the constant
  // contains nothing that JSON must escape.
  EXPECT_EQ(answers[0].json, "\"" + std::string(kUnansweredText) + "\"");

  // Released: the bridge answers, so nothing is sent.
  answers.clear();
  {
    Responder([&](Answer a) { answers.push_back(std::move(a)); }).release();
  }
  EXPECT_TRUE(answers.empty());
}

}  // namespace
}  // namespace lanternwick::commands

// The health reply, passed through to the front end.

#include <gtest/gtest.h>

#include "core/api/records/health.h"
#include "tests/api_records/record_test_support.h"

namespace lanternwick::api::testing {
namespace {

// Checks that a health reply reads to the same record from an object and from a four-position
// array, and that writing it gives sorted keys with null for absent values. A reply that reports a
// fault is still a successful read: its error text is a field of the record, separate from a
// parsing error.
TEST(HealthResponse, ReplyReadsAlikeInBothFormsAndIsWrittenInKeyOrder) {
  const HealthResponse expected{true, false, "2026-03-14T09:00:00.123Z", std::nullopt};
  auto object = json::parse_record<HealthResponse>(fixture("health.json"));
  ASSERT_TRUE(object) << object.error().text();
  EXPECT_EQ(*object, expected);
  auto array =
      json::parse_record<HealthResponse>(R"([true,false,"2026-03-14T09:00:00.123Z",null])");
  ASSERT_TRUE(array) << array.error().text();
  EXPECT_EQ(*array, expected);

  // The unknown version and region are not passed on.
  EXPECT_EQ(written(*object),
            R"({"bunnyEnabled":false,"error":null,"now":"2026-03-14T09:00:00.123Z","ok":true})");

  auto fault = json::parse_record<HealthResponse>(
      R"({"ok":false,"error":"database unreachable: timeout after 5s"})");
  ASSERT_TRUE(fault);
  EXPECT_EQ(written(*fault),
            R"({"bunnyEnabled":null,"error":"database unreachable: timeout after 5s",)"
            R"("now":null,"ok":false})");
}

TEST(HealthResponse, OkIsRequiredAndNoOptionalFieldIsTrailing) {
  auto only_ok = json::parse_record<HealthResponse>(R"({"ok":true})");
  ASSERT_TRUE(only_ok);
  EXPECT_EQ(*only_ok, (HealthResponse{true, std::nullopt, std::nullopt, std::nullopt}));

  // The array order is ok, bunnyEnabled, now, error. The last three accept null, ok does not. An
  // optional field missing from the array's end isn't passed over here, so three elements fail
  // with length 3 although the absent error could have been null.
  const Case cases[] = {
      {"{}", "missing field `ok`"},
      {R"({"ok":null})", "invalid type: null, expected a boolean"},
      {R"({"ok":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"ok":true,"now":1773478800})", "invalid type: integer `1773478800`, expected a string"},
      {R"({"ok":true,"bunnyEnabled":null})", "ok"},
      {"[true,null,null,null]", "ok"},
      {"[true,null,null]", "invalid length 3, expected struct HealthResponse with 4 elements"},
      {"[true,null,null,null,null]", "trailing characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of<HealthResponse>(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace lanternwick::api::testing

// Compact writing, the key orders, and records written back from their field tables.

#include <string>

#include <gtest/gtest.h>

#include "core/json/writer.h"
#include "tests/json/test_records.h"

namespace lanternwick::json::testing {
namespace {

// The order is by byte, not by alphabet: Z (0x5A) comes before a (0x61), and the two-byte letter
// starting with 0xC3 comes last. Nested objects follow the same rule.
TEST(JsonWriter, CompactWithKeysInByteOrder) {
  nlohmann::json value = {
      {"b", 1},
      {"\xC3\xA9", 2},
      {"Z", "x"},
      {"a", {{"d", true}, {"c", nullptr}, {"B", nlohmann::json::array({1, "t"})}}}};
  EXPECT_EQ(write_compact(value),
            "{\"Z\":\"x\",\"a\":{\"B\":[1,\"t\"],\"c\":null,\"d\":true},\"b\":1,\"\xC3\xA9\":2}");
}

TEST(JsonWriter, OrderedKeepsInsertionOrderAndSortsOnRequest) {
  nlohmann::ordered_json value;
  value["serverOrigin"] = "https://x";
  value["accessToken"] = "t";
  value["nested"] = {{"z", 1}, {"a", 2}};
  EXPECT_EQ(write_compact_ordered(value),
            R"({"serverOrigin":"https://x","accessToken":"t","nested":{"z":1,"a":2}})");
  // Sorting reaches nested objects too: z, a inside "nested" becomes a, z.
  EXPECT_EQ(write_compact(sorted_keys(value)),
            R"({"accessToken":"t","nested":{"a":2,"z":1},"serverOrigin":"https://x"})");
}

TEST(JsonWriter, EscapesAndNeverThrows) {
  EXPECT_EQ(write_compact(nlohmann::json("q\"b\\n\n\x01/")), R"("q\"b\\n\n\u0001/")");
  // A lone 0xFF is not valid UTF-8, and the library's default dump would throw on it. Here it is
  // replaced by U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(write_compact(nlohmann::json("\xFF")), "\"\xEF\xBF\xBD\"");
}

TEST(JsonWriter, RecordsWriteBackWithNullForAbsentFields) {
  const Session session{true, std::nullopt, UserInfo{"1", "e", "r"}};
  EXPECT_EQ(write_compact(record_to_json(session)),
            R"({"pendingToken":null,"requires2FA":true,"user":{"email":"e","id":"1","role":"r"}})");

  // The set is built from {3, 1} but is written as [1,3], because it iterates in ascending order.
  const Manifest manifest{1, 10, 5, {3, 1}};
  EXPECT_EQ(write_compact_ordered(record_to_ordered_json(manifest)),
            R"({"version":1,"total_bytes":10,"chunk_size":5,"completed":[1,3]})");

  const Sized sized{"f", "0"};
  EXPECT_EQ(write_compact(record_to_json(sized)), R"({"fileSize":"0","id":"f"})");

  // What is written reads back as the same record.
  auto again = parse_record<Manifest>(write_compact_ordered(record_to_ordered_json(manifest)));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, manifest);

  // An empty optional becomes an explicit null, while a filled one becomes its bare value.
  EXPECT_EQ(value_or_null(std::optional<std::string>{}), nlohmann::json(nullptr));
  EXPECT_EQ(value_or_null(std::optional<std::string>{"a"}), nlohmann::json("a"));
}

}  // namespace
}  // namespace lanternwick::json::testing

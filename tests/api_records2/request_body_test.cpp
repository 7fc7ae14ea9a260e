// Request bodies: compact JSON, members in ascending byte order of their keys.

#include "core/api/records/request_body.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/api/records/download_plan.h"
#include "core/api/records/upload.h"

namespace lanternwick::api::testing {
namespace {

// Checks the exact text of the JSON bodies sent for downloads and uploads. Builder functions
// return a JSON value and request_body turns it into compact text with sorted keys, so the order
// of assignment does not matter, while lists keep their order.
TEST(RequestBody, KeysComeOutSortedWhateverTheBuildOrder) {
  nlohmann::json body = nlohmann::json::object();
  body["zezi"] = "z";
  body["password"] = nullptr;
  body["deviceName"] = "Mac";
  body["deviceId"] = nullptr;
  // A braced list of string and value pairs becomes an object in nlohmann::json, so sorting is
  // checked two levels deep. The accented letter stays as raw UTF-8 bytes and the line break is
  // escaped.
  body["nested"] = {{"b", 1}, {"a", {{"y", true}, {"x", "\u00e9\n"}}}};
  EXPECT_EQ(request_body(body),
            "{\"deviceId\":null,\"deviceName\":\"Mac\",\"nested\":{\"a\":{\"x\":\"\xC3\xA9\\n\","
            "\"y\":true},\"b\":1},\"password\":null,\"zezi\":\"z\"}");
  EXPECT_EQ(request_body(nlohmann::json::object()), "{}");
}

TEST(RequestBody, DownloadBodies) {
  // The repeated m2 must survive: ids are sent as given, neither sorted nor reduced.
  const std::vector<std::string> ids = {"m2", "m1", "m2"};
  EXPECT_EQ(request_body(create_download_body("room_42", ids)),
            R"({"mediaIds":["m2","m1","m2"],"roomId":"room_42"})");
  EXPECT_EQ(request_body(create_download_body("r", {})), R"({"mediaIds":[],"roomId":"r"})");
  EXPECT_EQ(request_body(renew_download_body()), "{}");
}

TEST(RequestBody, UploadBodies) {
  const std::vector<std::uint32_t> numbers = {3, 1, 4294967295u};
  EXPECT_EQ(request_body(sign_upload_parts_body(numbers)), R"({"partNumbers":[3,1,4294967295]})");

  // Quotes belonging to an etag are kept and escaped, and parts stay in the caller's order.
  const std::vector<CompletedUploadPart> parts = {{2, "\"etag-2\""}, {1, "etag-1"}};
  EXPECT_EQ(request_body(complete_multipart_upload_body(parts, "0a1b2c3d")),
            R"({"crc32":"0a1b2c3d","parts":[{"etag":"\"etag-2\"","partNumber":2},)"
            R"({"etag":"etag-1","partNumber":1}]})");
  // A checksum of nullopt drops the member instead of writing null.
  EXPECT_EQ(request_body(complete_multipart_upload_body(parts, std::nullopt)),
            R"({"parts":[{"etag":"\"etag-2\"","partNumber":2},{"etag":"etag-1","partNumber":1}]})");
  EXPECT_EQ(request_body(complete_single_upload_body("0a1b2c3d")), R"({"crc32":"0a1b2c3d"})");
  EXPECT_EQ(request_body(complete_single_upload_body(std::nullopt)), "{}");
}

}  // namespace
}  // namespace lanternwick::api::testing

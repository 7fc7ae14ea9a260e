// The drop event's payload for names the desktop hands over as bytes.

#include "app/shell/window/drop_payload.h"

#include <gtest/gtest.h>

namespace lanternwick::shell {
namespace {

TEST(DropPayload, NamesThatAreNotUtf8ArriveDecodedLossilyAndNothingThrows) {
  // A Latin-1 "café.mov" beside a UTF-8 one: the first cannot be written as JSON as it is.
  const std::vector<std::string> paths = {"/media/caf\xE9.mov", "/media/caf\xC3\xA9.mov",
                                          "/media/\"quoted\"\\.mov"};
  EXPECT_EQ(drop_payload(paths, 12, -3),
            "{\"paths\":[\"/media/caf\xEF\xBF\xBD.mov\",\"/media/caf\xC3\xA9.mov\","
            "\"/media/\\\"quoted\\\"\\\\.mov\"],\"position\":{\"x\":12,\"y\":-3}}");
  EXPECT_EQ(drop_payload({}, 0, 0), R"({"paths":[],"position":{"x":0,"y":0}})");
}

}  // namespace
}  // namespace lanternwick::shell

#include "core/log/log.h"

#include <gtest/gtest.h>

#include <thread>

namespace lanternwick::log {
namespace {

TEST(Log, SpanFieldsGoWithEventsOnItsThreadOnly) {
  LogSpan span("request", {{"method", "GET"}, {"attempt", 2}});
  span.record({"status", 200});
  EXPECT_EQ(
      format_event("zididedira_zeri_dedi::api::client", "reply", {{"bytes", std::uint64_t{5}}}),
      "zididedira_zeri_dedi::api::client: reply request{method=GET attempt=2 status=200} bytes=5");
  std::string other;
  std::thread([&] { other = format_event("t", "m", {}); }).join();
  EXPECT_EQ(other, "t: m");
  {
    LogSpan inner("inner", {{"ok", true}});
    EXPECT_EQ(format_event("t", "m", {}),
              "t: m request{method=GET attempt=2 status=200} inner{ok=true}");
  }
  EXPECT_EQ(format_event("t", "m", {}), "t: m request{method=GET attempt=2 status=200}");
}

}  // namespace
}  // namespace lanternwick::log

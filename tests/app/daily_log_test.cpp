// The application's log: the daily files, the line layout, the filter on the way and the
// non-blocking queue.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "app/logging/logging.h"
#include "app/logging/set_once.h"
#include "core/log/log.h"
#include "tests/app/log_route_fixture.h"

namespace lanternwick::app {
namespace {

using namespace std::chrono;
using testing::split_lines;

constexpr std::string_view kTransfer = "zididedira_zeri_dedi::transfer";

sys_time<milliseconds> at(int y, unsigned m, unsigned d, int hh, int mm, int ss, int ms = 0) {
  return sys_days{year{y} / m / d} + hours{hh} + minutes{mm} + seconds{ss} + milliseconds{ms};
}

using DailyLog = testing::LogRouteTest;

TEST_F(DailyLog, OneFilePerUtcDayAndTheFilterOnTheWay) {
  route(at(2031, 5, 6, 23, 59, 59, 250));
  log::info(kAppLogTarget, "before midnight", {{"n", 1}});
  log::debug(kTransfer, "core debug");     // the default admits the core's debug...
  log::debug(kAppLogTarget, "app debug");  // ...and nobody else's
  clock_->advance(seconds(1));
  log::warn(kTransfer, "after midnight", {{"text", "a\nb"}});
  ASSERT_TRUE(writer_->flush(steady_clock::now() + seconds(10)));

  auto first = split_lines(file_of("2031-05-06"));
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0], "2031-05-06T23:59:59.250000Z  INFO vazuzozoze_zada: before midnight n=1");
  EXPECT_EQ(first[1],
            "2031-05-06T23:59:59.250000Z DEBUG zididedira_zeri_dedi::transfer: core debug");

  auto second = split_lines(file_of("2031-05-07"));
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0],
            "2031-05-07T00:00:00.250000Z  WARN zididedira_zeri_dedi::transfer: after midnight "
            "text=a\\nb");
  EXPECT_EQ(DailyLogFile::file_name(kLogFilePrefix, at(1999, 12, 31, 23, 59, 59)),
            "vazuzozoze-zada.log.1999-12-31");
}

TEST_F(DailyLog, AFullQueueDropsTheNewLinesWithoutBlocking) {
  route(at(2031, 5, 6, 12, 0, 0));
  writer_->hold_for_testing(true);  // a disk that does not take anything
  for (int i = 0; i < 130000; ++i) log::info(kAppLogTarget, "line", {{"n", i}});
  EXPECT_EQ(writer_->dropped(), 2000u);
  EXPECT_FALSE(writer_->try_push(LogLine{clock_->wall_now(), "one more\n"}));

  writer_->hold_for_testing(false);
  ASSERT_TRUE(writer_->flush(steady_clock::now() + seconds(30)));
  auto lines = split_lines(file_of("2031-05-06"));
  ASSERT_EQ(lines.size(), kLogQueueCapacity);
  EXPECT_TRUE(lines.front().ends_with("vazuzozoze_zada: line n=0"));
  EXPECT_TRUE(lines.back().ends_with("vazuzozoze_zada: line n=127999"));
}

TEST_F(DailyLog, AFolderWithoutRoomForAFileFailsAtOpen) {
  auto file =
      DailyLogFile::open(dir_.path() / "missing", std::string(kLogFilePrefix), system_clock::now());
  ASSERT_FALSE(file.has_value());
  EXPECT_TRUE(file.error().display().starts_with("io error: create log file failed: "))
      << file.error().display();
}

TEST(SetOnceSlots, ASecondSetKeepsTheFirstValue) {
  SetOnce<std::string> slot;
  EXPECT_EQ(slot.get(), nullptr);
  EXPECT_TRUE(slot.set("first"));
  EXPECT_FALSE(slot.set("second"));
  ASSERT_NE(slot.get(), nullptr);
  EXPECT_EQ(*slot.get(), "first");

  // The process's log path slot behaves the same.
  const std::filesystem::path a = "/tmp/a/vazuzozoze-zada.log";
  const auto* before = log_path_slot().get();
  const std::filesystem::path expected = before ? *before : a;
  (void)log_path_slot().set(a);
  EXPECT_FALSE(log_path_slot().set("/tmp/b/vazuzozoze-zada.log"));
  EXPECT_EQ(*log_path_slot().get(), expected);
}

}  // namespace
}  // namespace lanternwick::app

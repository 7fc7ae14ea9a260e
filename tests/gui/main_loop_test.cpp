// Work queued to the toolkit's main loop from other threads: an exception it throws stays inside
// the panic boundary instead of unwinding through the loop's C frames.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "app/logging/panic.h"
#include "app/shell/gtk/main_thread.h"
#include "tests/gui/gui_support.h"
#include "tests/support/log_capture.h"

namespace lanternwick::shell {
namespace {

TEST(MainLoopWork, AThrowingWorkItemIsReportedAndTheLoopGoesOn) {
  if (!testing::start_gtk()) GTEST_SKIP() << "no display";
  app::install_panic_hook();
  lanternwick::testing::LogCapture log;
  std::atomic<bool> next_ran = false;
  std::thread([&] {
    run_on_main([] { throw std::runtime_error("bad drop payload"); });
    run_on_main([&] { next_ran = true; });
  }).join();
  ASSERT_TRUE(testing::spin_until([&] { return next_ran.load(); }));
  const auto reports = log.lines_with("panic hook fired");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("payload=bad drop payload"), std::string::npos) << reports[0];
}

}  // namespace
}  // namespace lanternwick::shell

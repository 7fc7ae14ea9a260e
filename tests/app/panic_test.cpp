// Panic reports at the thread boundaries, and the two ways the process ends on purpose.

#include "app/logging/panic.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/logging/logging.h"
#include "app/logging/start_up.h"
#include "core/log/log.h"
#include "core/runtime/task_pool.h"
#include "tests/app/log_route_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace lanternwick::app {
namespace {

using testing::read_file;

// Follows an exception from its throw to the one report line it leaves in the log, and checks how
// the process ends. The first tests stay in this process and read the reports through a log
// capture; those of ProcessEnd run start-up and the exit in a death test's child and read the log
// files it leaves behind. Expected places in this file come from here(), so a throw has to stay on
// the line right after the __LINE__ + 1 that stands for it.
std::string here(int line) { return std::string(__FILE__) + ":" + std::to_string(line); }

TEST(PanicHook, AWorkerExceptionGivesOneReportAndNothingOnStderr) {
  install_panic_hook();
  lanternwick::testing::LogCapture log;
  ::testing::internal::CaptureStderr();
  int panic_line = 0;
  {
    // The pool has a block of its own so that it is destroyed before the captured output is read;
    // both reports must be in by then.
    TaskPool pool;
    panic_line = __LINE__ + 1;
    pool.spawn("worker", [](std::stop_token) { panic("worker broke"); });
    // An int carries neither a text nor a place, so its report falls back to the payload "panic"
    // and a line in the pool's own source.
    pool.spawn("other", [](std::stop_token) { throw 42; });
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  auto reports = log.lines_with("panic hook fired");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(log.lines().size(), 2u);  // the pool's own failure line gives way to the hook
  const std::string worker =
      "panic: panic hook fired payload=worker broke location=" + here(panic_line);
  EXPECT_TRUE(reports[0] == worker || reports[1] == worker) << reports[0] << "\n" << reports[1];
  // The two tasks may report in either order.
  const auto& other = reports[0] == worker ? reports[1] : reports[0];
  EXPECT_TRUE(other.starts_with("panic: panic hook fired payload=panic location=")) << other;
  EXPECT_NE(other.find("core/runtime/task_pool.cpp:"), std::string::npos) << other;
}

TEST(PanicHook, PayloadOfEveryKindOfThrownValue) {
  EXPECT_EQ(panic_payload(std::make_exception_ptr(std::runtime_error("what text"))), "what text");
  EXPECT_EQ(panic_payload(std::make_exception_ptr("static text")), "static text");
  EXPECT_EQ(panic_payload(std::make_exception_ptr(std::string("owned text"))), "owned text");
  EXPECT_EQ(panic_payload(std::make_exception_ptr(7)), "panic");
  EXPECT_EQ(panic_payload(nullptr), "panic");

  // A command task's boundary reports with its own place when the throw gives none.
  install_panic_hook();
  lanternwick::testing::LogCapture log;
  // The call below has to name its own line, because the thrown string brings no place with it.
  const int line = __LINE__ + 1;
  EXPECT_FALSE(run_guarded([] { throw std::string("from a command"); }));
  EXPECT_TRUE(run_guarded([] {}));
  auto reports = log.lines_with("panic hook fired");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "panic: panic hook fired payload=from a command location=" + here(line));
}

class ProcessEnd : public ::testing::Test {
 protected:
  // The death tests fork (the default style), so the child writes into this fixture's folder.
  // Every log file of the child, in name order (a run may cross UTC midnight).
  std::string todays_log() {
    std::vector<std::filesystem::path> files;
    const auto folder = dir_.path() / ".local/share/Quarrytide/Zezi/data/logs";
    // With an error code, a folder that was never made gives an empty text instead of an
    // exception, and the caller's search then fails normally.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
      files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::string text;
    for (const auto& file : files) text += read_file(file);
    return text;
  }

  // Only HOME is set, so the log folder must come out at the .local/share path that todays_log
  // reads.
  EnvReader env() { return fixed_environment({{"HOME", dir_.path().string()}}); }

  lanternwick::testing::TempDir dir_;
};

TEST_F(ProcessEnd, FatalExitLeavesItsLineInTheFileAndExits101) {
  const int line = __LINE__ + 1;
  auto give_up = [] { fatal_exit("cannot go on"); };
  EXPECT_EXIT(
      {
        begin_start_up(env());
        give_up();
      },
      ::testing::ExitedWithCode(101), "^$");
  const auto text = todays_log();
  EXPECT_NE(text.find(" INFO vazuzozoze_zada: vazuzozoze-zada starting version=0.1.7\n"),
            std::string::npos)
      << text;
  EXPECT_NE(
      text.find("ERROR panic: panic hook fired payload=cannot go on location=" + here(line) + "\n"),
      std::string::npos)
      << text;
}

// An exception that leaves a std::thread calls std::terminate, which by default aborts with a
// signal; code 101 and an empty stderr show that start-up put other handling in place.
TEST_F(ProcessEnd, AnExceptionNobodyCatchesIsReportedAndExits101) {
  EXPECT_EXIT(
      {
        begin_start_up(env());
        std::thread([] { throw std::runtime_error("nobody caught this"); }).join();
      },
      ::testing::ExitedWithCode(101), "^$");
  EXPECT_NE(todays_log().find("panic hook fired payload=nobody caught this location="),
            std::string::npos)
      << todays_log();
}

TEST_F(ProcessEnd, ExitZeroFlushesTheQueuedLines) {
  EXPECT_EXIT(
      {
        begin_start_up(env());
        for (int i = 0; i < 1000; ++i) log::info(kAppLogTarget, "queued", {{"n", i}});
        exit_process(0);
      },
      ::testing::ExitedWithCode(0), "^$");
  // The lines are numbered from 0, so n=999 is the last of the 1000; finding it shows that the
  // queue was written out before the exit.
  EXPECT_NE(todays_log().find("vazuzozoze_zada: queued n=999\n"), std::string::npos);
}

}  // namespace
}  // namespace lanternwick::app

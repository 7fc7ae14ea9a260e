// Transfer maintenance on a fake clock: the 300 s grid, warnings, no overlap and no burst.

#include "app/shell/setup/transfer_maintenance.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

namespace lanternwick::shell {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs the loop over a pass that records the fake time of every start and then does `body`.
class Maintenance {
 public:
  explicit Maintenance(std::function<Result<std::size_t>(int pass)> body = {})
      : body_(std::move(body)) {
    MaintenanceOptions options;
    options.clock = clock_;
    options.blocking = std::make_shared<BlockingPool>(1);
    loop_ = std::jthread([this, options](std::stop_token stop) {
      run_maintenance_loop(
          stop,
          [this]() -> Result<std::size_t> {
            int pass;
            {
              std::lock_guard lock(mutex_);
              starts_.push_back(seconds_now());
              pass = static_cast<int>(starts_.size());
            }
            cv_.notify_all();
            return body_ ? body_(pass) : Result<std::size_t>(0);
          },
          options);
    });
  }
  ~Maintenance() {
    loop_.request_stop();
    loop_.join();
  }

  FakeClock& clock() { return *clock_; }
  std::vector<long> starts() {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  // The loop is asleep on the clock. Only valid while no earlier sleep of it is still counted,
  // i.e. at start or once a pass has been seen to begin.
  void await_sleep() { clock_->wait_for_sleepers(1); }
  void await_passes(std::size_t n) {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(cv_.wait_for(lock, 20s, [&] { return starts_.size() >= n; }));
  }

 private:
  long seconds_now() const {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(clock_->steady_now().time_since_epoch())
            .count());
  }

  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::function<Result<std::size_t>(int)> body_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<long> starts_;  // guarded by mutex_
  std::jthread loop_;
};

TEST(TransferMaintenance, FirstPassAtThreeHundredSecondsThenOnTheGrid) {
  Maintenance m;
  m.await_sleep();
  m.clock().advance(299s);
  EXPECT_TRUE(m.starts().empty());  // nothing at start, nothing before 300 s
  m.clock().advance(1s);
  m.await_passes(1);
  m.await_sleep();
  m.clock().advance(300s);
  m.await_passes(2);
  EXPECT_THAT(m.starts(), ElementsAre(300, 600));
}

TEST(TransferMaintenance, AFailingOrThrowingPassWarnsAndTheNextStillComes) {
  testing::LogCapture logs;
  Maintenance m([](int pass) -> Result<std::size_t> {
    if (pass == 1) return std::unexpected(CoreError::state("database is locked"));
    if (pass == 2) throw std::runtime_error("pass blew up");
    return 0;
  });
  for (std::size_t pass = 1; pass <= 3; ++pass) {
    m.await_sleep();
    m.clock().advance(300s);
    m.await_passes(pass);
  }
  m.await_sleep();  // the third pass is over, so both warnings are written
  auto failed = logs.lines_with("transfer maintenance failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_THAT(failed[0], HasSubstr("error=state error: database is locked"));
  auto task_failed = logs.lines_with("transfer maintenance task failed");
  ASSERT_EQ(task_failed.size(), 1u);
  EXPECT_THAT(task_failed[0], HasSubstr("error=pass blew up"));
  EXPECT_THAT(m.starts(), ElementsAre(300, 600, 900));
}

TEST(TransferMaintenance, ALongPassIsFollowedByTheNextGridPointWithoutABurst) {
  Maintenance* self = nullptr;
  Maintenance m([&](int pass) -> Result<std::size_t> {
    if (pass == 1) self->clock().advance(350s);  // runs from 300 s to 650 s
    return 0;
  });
  self = &m;
  m.await_sleep();
  m.clock().advance(300s);
  m.await_passes(1);
  m.await_sleep();  // back asleep after the long pass: the 600 s tick was skipped
  EXPECT_EQ(m.starts().size(), 1u);
  m.clock().advance(249s);  // 899 s
  EXPECT_EQ(m.starts().size(), 1u);
  m.clock().advance(1s);
  m.await_passes(2);
  EXPECT_THAT(m.starts(), ElementsAre(300, 900));
}

}  // namespace
}  // namespace lanternwick::shell

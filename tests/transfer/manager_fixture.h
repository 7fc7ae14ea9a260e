#pragma once
// Fixtures of the transfer manager tests: a manager over a real "state.db" in a temporary folder,
// a real service client, a fake clock shared by the manager and the client's circuit breaker, and
// a board on which test jobs report and wait.
//
// Nothing here sends a request (the guards only read the client's circuit breaker), so the client
// points at a closed loopback port instead of a fake service: a request made by mistake fails at
// once instead of being answered.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "core/api/client.h"
#include "core/net/network_state.h"
#include "core/runtime/clock.h"
#include "core/state/sqlite_store.h"
#include "core/transfer/queue/transfer_manager.h"
#include "tests/support/temp_dir.h"

namespace lanternwick::transfer::testing {

// The manager's clock in these tests: the fixture's fake clock, counting the sleeps begun on it so
// that a test can tell a job's next sleep from the one it just ended.
class CountingClock final : public Clock {
 public:
  explicit CountingClock(std::shared_ptr<FakeClock> fake) : fake_(std::move(fake)) {}
  SteadyTime steady_now() const override { return fake_->steady_now(); }
  WallTime wall_now() const override { return fake_->wall_now(); }
  bool sleep_for(std::stop_token stop, std::chrono::nanoseconds d) override {
    sleeps_.fetch_add(1);
    return fake_->sleep_for(std::move(stop), d);
  }
  int sleeps() const { return sleeps_.load(); }

 private:
  std::shared_ptr<FakeClock> fake_;
  std::atomic<int> sleeps_{0};
};

// Controls as the pause, cancel and per-transfer limit paths leave them.
inline TransferControl paused_control() { return TransferControl{std::nullopt, true, false}; }
inline TransferControl cancelled_control() { return TransferControl{std::nullopt, false, true}; }
inline TransferControl limited_control(std::uint64_t bps) {
  return TransferControl{bps, false, false};
}

// Timings a test can afford: the ticks of real time shrunk to a few milliseconds.
TransferTimings fast_timings();

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // (Re)builds the manager with these timings and download tuning.
  void make_manager(TransferTimings timings = fast_timings(), DownloadTuning tuning = {});

  // Saves a transfer row of `kind` in `state`, with a fixed old updatedAt.
  state::PersistedTransfer seed(
      const std::string& id,
      state::PersistedTransferState st = state::PersistedTransferState::Queued,
      state::TransferKind kind = state::TransferKind::Upload);
  state::PersistedTransfer load(const std::string& id);
  std::vector<state::TransferEvent> events(const std::string& id);
  // Oldest first.
  std::vector<state::TransferErrorRecord> errors(const std::string& id);

  // One queue slot, asserted available.
  QueueSlotPermit slot();

  // Waits until the one thread sleeping on the manager's clock is in its `n`th sleep.
  bool wait_asleep(int n);

  // Marks the control cancelled and wakes the transfer's live jobs, as a cancellation does.
  void cancel(const std::string& id);

  lanternwick::testing::TempDir dir_;
  std::shared_ptr<state::SqliteTransferStore> store_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<CountingClock> manager_clock_ = std::make_shared<CountingClock>(clock_);
  std::optional<api::ApiClient> api_;
  net::NetworkStateChannel network_ = net::network_state_channel();
  std::optional<TransferManager> manager_;
};

// Where test jobs say what they reached and wait to be let go. Thread-safe.
class JobBoard {
 public:
  // Records that `name` reached `point`.
  void mark(const std::string& name, const std::string& point = "started");
  // Waits (real time, at most `limit`) until `count` names have reached `point`.
  bool wait_marked(std::size_t count, const std::string& point = "started",
                   std::chrono::milliseconds limit = std::chrono::seconds(10));
  std::set<std::string> marked(const std::string& point = "started") const;
  std::size_t count(const std::string& point = "started") const;

  // Blocks the calling job until `name` is released or `stop` is requested; answers whether it
  // was released.
  bool hold(const std::string& name, std::stop_token stop);
  void release(const std::string& name);

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any cv_;
  std::vector<std::pair<std::string, std::string>> marks_;  // guarded by mutex_
  std::set<std::string> released_;                          // guarded by mutex_
};

// Polls `done` (real time) until it holds or `limit` passes; answers its last value.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace lanternwick::transfer::testing

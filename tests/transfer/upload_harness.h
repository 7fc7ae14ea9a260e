#pragma once
// UploadHarness: a TransferManager wired to a FakeQuarrytide (service and object storage), a real
// SQLite store in a temporary folder and a FakeClock, for the upload pipeline's tests.
//
// Time: every sleep of the engine runs on the fake clock. A ClockPump moves it forward by a small
// step whenever some thread sleeps on it, so backoff delays, pause polls and the sampler run in
// moments of real time, in order. Tests that need exact instants stop the pump and advance by hand.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/api/client.h"
#include "core/net/network_state.h"
#include "core/runtime/clock.h"
#include "core/state/records.h"
#include "core/state/sqlite_store.h"
#include "core/transfer/queue/transfer_manager.h"
#include "tests/support/fake_quarrytide.h"
#include "tests/support/temp_dir.h"
#include "tests/transfer/claim_hook_store.h"

namespace lanternwick::transfer::testing {

// Advances `clock` by `step` whenever a thread sleeps on it, until stopped.
class ClockPump {
 public:
  ClockPump(std::shared_ptr<FakeClock> clock, std::chrono::nanoseconds step);
  ~ClockPump() { stop(); }
  void stop();

 private:
  std::shared_ptr<FakeClock> clock_;
  std::jthread thread_;
};

class UploadHarness {
 public:
  static constexpr std::string_view kRoom = "room-1";
  static constexpr std::string_view kEmail = "ada@example.com";

  // `pump_step` 0: no pump, the test moves the clock itself.
  explicit UploadHarness(lanternwick::testing::FakeQuarrytideOptions options = {},
                         TransferTimings timings = {},
                         std::chrono::nanoseconds pump_step = std::chrono::milliseconds(20));
  ~UploadHarness();

  lanternwick::testing::FakeQuarrytide& fake() { return fake_; }
  TransferManager& manager() { return *manager_; }
  state::TransferStore& store() { return *store_; }
  // The store the managers see: it forwards to store(), running the hooks a test sets (set them
  // before the job starts).
  state::ClaimHookStore& hooks() { return *hooked_store_; }
  FakeClock& clock() { return *clock_; }
  const std::shared_ptr<FakeClock>& shared_clock() { return clock_; }
  void stop_pump() { pump_.reset(); }
  // Replaces the pump by one of `step`.
  void pump(std::chrono::nanoseconds step) {
    pump_.reset();
    pump_.emplace(clock_, step);
  }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // Shuts the manager down (its jobs end as at an application exit) and starts a new one over the
  // same store, fake service and clock, with `tuning` (part workers come from range_workers).
  void restart_manager(DownloadTuning tuning = {});

  // Adds a room of the fake with `storage_backend`.
  void add_room(std::string id, std::string storage_backend = "r2");

  // Writes `content` to `name` in the temporary folder; answers the path.
  std::filesystem::path write_file(const std::string& name, const std::string& content);

  // Saves a queued upload row for the file at `path` (its size and modification time as the
  // enqueue commands record them) and answers it.
  state::PersistedTransfer queue_row(const std::filesystem::path& path,
                                     std::optional<std::string> remote_id = std::nullopt,
                                     std::string room = std::string(kRoom));

  // The manager's multipart_pause_met seam, from the next restart_manager on.
  void on_multipart_pause(std::function<void(std::string_view)> told) {
    multipart_pause_met_ = std::move(told);
  }

  // Reserves a queue slot, registers `control` and spawns the job.
  void start(const state::PersistedTransfer& row, std::optional<std::string> folder = std::nullopt,
             TransferControl control = {});

  // Waits until the transfer's job has ended; answers the stored row.
  state::PersistedTransfer wait_done(const std::string& id,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // TransferManager::cancel_transfer. `wake` false only marks the control cancelled and stores the
  // state, leaving the job's stop token alone, so that only the job's own control checks can see
  // the cancellation.
  void cancel(const std::string& id, bool wake = true);

  std::vector<state::TransferEvent> events(const std::string& id);
  std::vector<state::TransferErrorRecord> errors(const std::string& id);
  std::optional<state::PersistedTransfer> row(const std::string& id);

 private:
  lanternwick::testing::FakeQuarrytide fake_;
  lanternwick::testing::TempDir dir_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<state::SqliteTransferStore> store_;
  std::shared_ptr<state::ClaimHookStore> hooked_store_;
  std::optional<TransferManager> manager_;
  std::optional<ClockPump> pump_;
  TransferTimings timings_;
  std::function<void(std::string_view)> multipart_pause_met_;

  void build_manager(DownloadTuning tuning);
};

// Polls `done` every millisecond until it holds; false when `timeout` passed first.
template <class Predicate>
bool eventually(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace lanternwick::transfer::testing

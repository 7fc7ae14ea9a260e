/*
 * Builds a transfer manager over an SQLite store in a test directory and gives tests the means to
 * steer its jobs. SetUp opens the store, then the client, then the manager that uses both;
 * TearDown takes the manager down before the client. Tests seed and load rows through the store
 * directly, while a JobBoard, guarded by one mutex and condition variable, lets job threads report
 * points and be held until released or stopped.
 */
#include "tests/transfer/manager_fixture.h"

#include <algorithm>
#include <thread>

namespace lanternwick::transfer::testing {

using state::PersistedTransfer;
using state::PersistedTransferState;

TransferTimings fast_timings() {
  TransferTimings t;
  t.offline_poll = std::chrono::milliseconds(5);
  t.circuit_poll = std::chrono::milliseconds(5);
  t.pause_poll = std::chrono::milliseconds(100);  // on the fake clock
  t.paused_data_poll = std::chrono::milliseconds(5);
  t.control_plane_poll = std::chrono::milliseconds(5);
  t.put_stall_watchdog = std::chrono::milliseconds(5);
  t.progress_interval = std::chrono::milliseconds(5);
  return t;
}

void ManagerTest::SetUp() {
  auto opened = state::SqliteTransferStore::open(dir_ / "state.db");
  ASSERT_TRUE(opened.has_value()) << opened.error().display();
  store_ = std::move(*opened);
  api::ApiClientOptions options;
  // Answers as if the variable were unset, so the outcome does not hang on the environment the
  // tests run in.
  options.read_insecure_tls_variable = [] { return std::optional<std::string>(); };
  options.clock = clock_;
  auto client = api::ApiClient::create("http://127.0.0.1:9", std::move(options));
  ASSERT_TRUE(client.has_value()) << client.error().display();
  api_.emplace(std::move(*client));
  make_manager();
}

void ManagerTest::TearDown() {
  // The manager was built on *api_, so it is shut down and destroyed before the client goes.
  if (manager_) manager_->shutdown();
  manager_.reset();
  api_.reset();
}

// Replaces the manager but keeps store_ and api_, so rows seeded earlier stay visible to the new
// one. References into the old manager dangle afterwards.
void ManagerTest::make_manager(TransferTimings timings, DownloadTuning tuning) {
  if (manager_) manager_->shutdown();
  manager_.reset();
  TransferManagerOptions options;
  options.clock = manager_clock_;
  options.timings = timings;
  manager_.emplace(*api_, store_, tuning, network_, std::move(options));
}

PersistedTransfer ManagerTest::seed(const std::string& id, PersistedTransferState st,
                                    state::TransferKind kind) {
  PersistedTransfer t;
  t.id = id;
  t.kind = kind;
  t.room_id = "room-1";
  t.file_name = id + ".bin";
  t.local_path = (dir_ / (id + ".bin")).string();
  t.total_bytes = 1000;
  t.state = st;
  // A fixed old time, so a later write that stamps the current time shows up as a change.
  t.updated_at = "2020-01-01T00:00:00+00:00";
  auto saved = store_->save_transfer(t);
  EXPECT_TRUE(saved.has_value()) << saved.error().display();
  return t;
}

PersistedTransfer ManagerTest::load(const std::string& id) {
  auto loaded = store_->load_transfer(id);
  EXPECT_TRUE(loaded.has_value() && loaded->has_value()) << id;
  // EXPECT does not return, so a missing row marks the test failed and yields a default row
  // instead of dereferencing nothing.
  if (!loaded || !*loaded) return {};
  return **loaded;
}

std::vector<state::TransferEvent> ManagerTest::events(const std::string& id) {
  auto e = store_->events_for_transfer(id);
  EXPECT_TRUE(e.has_value());
  return e ? *e : std::vector<state::TransferEvent>{};
}

std::vector<state::TransferErrorRecord> ManagerTest::errors(const std::string& id) {
  auto e = store_->errors_for_transfer(id);
  EXPECT_TRUE(e.has_value());
  if (!e) return {};
  std::vector<state::TransferErrorRecord> out = std::move(*e);
  // Tests see the records in the opposite order to the store's answer.
  std::reverse(out.begin(), out.end());
  return out;
}

QueueSlotPermit ManagerTest::slot() {
  auto permits = manager_->reserve_queue_slots(1);
  EXPECT_TRUE(permits.has_value());
  if (!permits) return {};
  return std::move(permits->front());
}

bool ManagerTest::wait_asleep(int n) {
  // The previous sleep leaves the fake clock's count before it returns, so one sleeper with n
  // sleeps begun is the nth sleep, registered.
  return eventually([&] { return manager_clock_->sleeps() == n && clock_->sleepers() == 1; });
}

void ManagerTest::cancel(const std::string& id) {
  auto control = manager_->control_for(id);
  ASSERT_TRUE(control.has_value());
  control->cancelled = true;
  control->paused = false;
  // The control is stored before the signal, so a job woken by signal_cancel already finds
  // cancelled set. Clearing paused as well keeps the two flags from contradicting each other.
  ASSERT_TRUE(manager_->set_control(id, *control).has_value());
  manager_->signal_cancel(id);
}

void JobBoard::mark(const std::string& name, const std::string& point) {
  {
    std::lock_guard lock(mutex_);
    marks_.emplace_back(point, name);
  }
  cv_.notify_all();
}

// Counts marks, not distinct names: one job marking the same point twice satisfies a count of 2,
// though marked() lists it once. Returns false if the limit passes first.
bool JobBoard::wait_marked(std::size_t count, const std::string& point,
                           std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, limit, [&] {
    return static_cast<std::size_t>(std::count_if(
               marks_.begin(), marks_.end(), [&](auto& m) { return m.first == point; })) >= count;
  });
}

std::set<std::string> JobBoard::marked(const std::string& point) const {
  std::lock_guard lock(mutex_);
  std::set<std::string> out;
  for (const auto& m : marks_) {
    if (m.first == point) out.insert(m.second);
  }
  return out;
}

std::size_t JobBoard::count(const std::string& point) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(marks_.begin(), marks_.end(), [&](auto& m) { return m.first == point; }));
}

bool JobBoard::hold(const std::string& name, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // True once the name is released, false if a stop request ends the wait first. Releases are
  // remembered, so a release made before the hold lets it through at once.
  return cv_.wait(lock, stop, [&] { return released_.count(name) > 0; });
}

void JobBoard::release(const std::string& name) {
  {
    std::lock_guard lock(mutex_);
    released_.insert(name);
  }
  cv_.notify_all();
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // One last look after the deadline catches a condition that came true since the previous
    // check.
    if (std::chrono::steady_clock::now() > until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace lanternwick::transfer::testing

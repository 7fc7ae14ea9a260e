/*
 * Puts together a whole upload environment for tests: a fake service with one user and a room, a
 * SQLite store in a temporary directory, and a manager driven by a fake clock. A test usually
 * writes a file, saves a row for it with queue_row, hands it to start and then blocks in wait_done
 * until no job is left. The manager works through a hooked wrapper of the store, while the helpers
 * use the store beneath it, so their own reads and writes do not set off a test's hooks. Setup
 * failures throw, and failures in the helpers are reported as test failures.
 */
#include "tests/transfer/upload_harness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <utility>

#include "core/transfer/upload/put/upload_source.h"

namespace lanternwick::transfer::testing {

using lanternwick::testing::FakeQuarrytideOptions;
using lanternwick::testing::FakeRoom;
using lanternwick::testing::FakeUser;

// Time moves only while something sleeps on the clock, by one step about every 200 microseconds,
// so long waits pass quickly. The thread copies the clock from the member, as the parameter has
// already been moved from; clock_ must therefore be initialised before thread_.
ClockPump::ClockPump(std::shared_ptr<FakeClock> clock, std::chrono::nanoseconds step)
    : clock_(std::move(clock)), thread_([clock = clock_, step](std::stop_token stop) {
        while (!stop.stop_requested()) {
          if (clock->sleepers() > 0) clock->advance(step);
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      }) {}

void ClockPump::stop() {
  // Makes a second call harmless: once joined, the thread is no longer joinable.
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

UploadHarness::UploadHarness(FakeQuarrytideOptions options, TransferTimings timings,
                             std::chrono::nanoseconds pump_step)
    : fake_(options) {
  if (!fake_.running()) throw std::runtime_error("the fake service could not listen");
  FakeUser user;
  user.email = std::string(kEmail);
  user.password = "pw";
  fake_.add_user(std::move(user));
  add_room(std::string(kRoom));

  auto opened = state::SqliteTransferStore::open(dir_ / "state.db");
  if (!opened) throw std::runtime_error(opened.error().display());
  store_ = std::move(*opened);
  hooked_store_ = std::make_shared<state::ClaimHookStore>(store_);

  timings_ = timings;
  build_manager(DownloadTuning{});
  // A step of 0 leaves the clock to the test.
  if (pump_step.count() > 0) pump_.emplace(clock_, pump_step);
}

void UploadHarness::build_manager(DownloadTuning tuning) {
  api::ApiClientOptions client_options;
  // Reports the variable as unset, so that the environment of the machine cannot change the
  // client.
  client_options.read_insecure_tls_variable = [] { return std::optional<std::string>(); };
  auto client = api::ApiClient::create(fake_.origin(), std::move(client_options));
  if (!client) throw std::runtime_error(client.error().display());
  // The tokens are stored directly, so no sign-in has to happen first.
  client->store_account_session(fake_.issue_access_token(kEmail),
                                fake_.issue_refresh_token(kEmail));

  TransferManagerOptions manager_options;
  manager_options.clock = clock_;
  manager_options.timings = timings_;
  manager_options.multipart_pause_met = multipart_pause_met_;
  manager_.emplace(std::move(*client), hooked_store_, tuning, net::network_state_channel(),
                   std::move(manager_options));
}

// The store, the service and the clock live on, so the new manager finds the rows the old one
// left, as after a restart of the application. The old one is gone before the new one is built.
void UploadHarness::restart_manager(DownloadTuning tuning) {
  if (manager_) manager_->shutdown();
  manager_.reset();
  build_manager(tuning);
}

UploadHarness::~UploadHarness() {
  // Shut down while the pump still runs, so that fake time keeps passing for jobs that are
  // sleeping as they end.
  if (manager_) manager_->shutdown();
  pump_.reset();
  manager_.reset();
}

void UploadHarness::add_room(std::string id, std::string storage_backend) {
  FakeRoom room;
  room.id = std::move(id);
  room.name = "Dailies";
  room.storage_backend = std::move(storage_backend);
  fake_.add_room(std::move(room));
}

std::filesystem::path UploadHarness::write_file(const std::string& name,
                                                const std::string& content) {
  const std::filesystem::path path = dir_ / name;
  // An existing file of that name is replaced. The stream closes on return, so the caller finds
  // the content written.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return path;
}

state::PersistedTransfer UploadHarness::queue_row(const std::filesystem::path& path,
                                                  std::optional<std::string> remote_id,
                                                  std::string room) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  state::PersistedTransfer row;
  // Shared by all harnesses in the process, so ids do not repeat between tests.
  static std::atomic<int> serial{0};
  row.id = "transfer-" + std::to_string(++serial);
  row.kind = state::TransferKind::Upload;
  row.remote_id = std::move(remote_id);
  if (row.remote_id) row.storage_backend = "r2";
  row.room_id = std::move(room);
  row.file_name = path.filename().string();
  row.local_path = path.string();
  row.total_bytes = static_cast<std::uint64_t>(st.st_size);
  // Size and modification time are those of the file now; a test that changes the file later
  // leaves the row with the old values.
  row.source_modified_ns = *upload_source_modified_ns(st.st_mtim);
  row.state = state::PersistedTransferState::Queued;
  EXPECT_TRUE(store_->save_transfer(row));
  return row;
}

void UploadHarness::start(const state::PersistedTransfer& row, std::optional<std::string> folder,
                          TransferControl control) {
  auto slots = manager_->reserve_queue_slots(1);
  ASSERT_TRUE(slots);
  // The control is stored before the job is spawned, so a job started as paused or cancelled sees
  // that from its first check. A failed assertion returns from here only, and the test goes on
  // without a job.
  ASSERT_TRUE(manager_->set_control(row.id, control));
  manager_->spawn_upload_job(row, std::move(folder), std::move(slots->front()));
}

state::PersistedTransfer UploadHarness::wait_done(const std::string& id,
                                                  std::chrono::milliseconds timeout) {
  // Zero jobs is also true when none was ever started; the row then comes back as it stands.
  EXPECT_TRUE(eventually([&] { return manager_->live_jobs(id) == 0; }, timeout))
      << "the job of " << id << " did not end";
  auto stored = row(id);
  EXPECT_TRUE(stored.has_value());
  return stored.value_or(state::PersistedTransfer{});
}

void UploadHarness::cancel(const std::string& id, bool wake) {
  if (wake) {
    ASSERT_TRUE(manager_->cancel_transfer(id));
    return;
  }
  // Without the wake only the control and the state are written, and the job has to notice the
  // change by itself.
  auto control = manager_->control_for(id);
  ASSERT_TRUE(control);
  control->paused = false;
  control->cancelled = true;
  ASSERT_TRUE(manager_->set_control(id, *control));
  ASSERT_TRUE(manager_->set_state(id, state::PersistedTransferState::Cancelled));
}

std::vector<state::TransferEvent> UploadHarness::events(const std::string& id) {
  auto events = store_->events_for_transfer(id);
  EXPECT_TRUE(events);
  return events.value_or(std::vector<state::TransferEvent>{});
}

std::vector<state::TransferErrorRecord> UploadHarness::errors(const std::string& id) {
  auto errors = store_->errors_for_transfer(id);
  EXPECT_TRUE(errors);
  return errors.value_or(std::vector<state::TransferErrorRecord>{});
}

std::optional<state::PersistedTransfer> UploadHarness::row(const std::string& id) {
  auto loaded = store_->load_transfer(id);
  EXPECT_TRUE(loaded);
  // A missing row and a failed load both give an empty result, but only the failed load fails the
  // test.
  return loaded.value_or(std::nullopt);
}

}  // namespace lanternwick::transfer::testing

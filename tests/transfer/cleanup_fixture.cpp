/*
 * Sets up a fresh store, fake account and transfer manager for each test, and gives tests the
 * means to seed rows and files and read back the results. The manager works through the hooked
 * store, while the helpers use the SQLite store beneath it, so seeding or reading through them
 * fires no hook. Progress takes another path: the manager publishes it to a receiver that is
 * subscribed at the end of SetUp and emptied on demand. The paths of side files are derived from a
 * row, so tests and helpers agree on them without storing them.
 */
#include "tests/transfer/cleanup_fixture.h"

#include <algorithm>
#include <fstream>

#include "core/range_resume/manifest_file.h"
#include "core/state/store_time.h"
#include "core/transfer/queue/partial_download_path.h"

namespace lanternwick::transfer {

using lanternwick::testing::FakeRoom;
using lanternwick::testing::FakeUser;

// The user must exist before tokens are issued for its address, and the store must be open before
// the manager is built on it. A failed ASSERT here makes gtest skip the test body but still run
// TearDown.
void CleanupTest::SetUp() {
  ASSERT_TRUE(fake_.running());
  // Built whole rather than assigned member by member: GCC 12 at -O2 takes the assignments into
  // a default-constructed short string for a read of uninitialised bytes.
  fake_.add_user(FakeUser{.id = "",
                          .email = "ada@example.com",
                          .password = "pw",
                          .role = "member",
                          .totp_code = std::nullopt});
  FakeRoom room;
  room.id = "room-1";
  room.name = "Dailies";
  fake_.add_room(room);

  auto opened = state::SqliteTransferStore::open(dir_ / "state.db");
  ASSERT_TRUE(opened) << opened.error().display();
  store_ = *opened;
  hooked_store_ = std::make_shared<state::ClaimHookStore>(store_);
  // Must exist before write_side_files runs, because an ofstream does not create missing folders.
  std::filesystem::create_directories(dir_ / "downloads");

  api::ApiClientOptions api_options;
  // Answers as if the variable were unset, so the environment of the machine running the tests has
  // no say.
  api_options.read_insecure_tls_variable = [] { return std::optional<std::string>(); };
  auto client = api::ApiClient::create(fake_.origin(), std::move(api_options));
  ASSERT_TRUE(client) << client.error().display();
  client->store_account_session(fake_.issue_access_token("ada@example.com"),
                                fake_.issue_refresh_token("ada@example.com"));

  TransferManagerOptions options;
  // Shares the fixture's clock with the manager, so a test can watch its sleepers and control its
  // time.
  options.clock = clock_;
  manager_.emplace(std::move(*client), hooked_store_, DownloadTuning{}, net::network_state_channel(),
                   std::move(options));
  // Subscribed before the test body runs, so the first record a test causes is already received.
  progress_.emplace(manager_->subscribe());
}

void CleanupTest::TearDown() {
  // The manager is absent when SetUp failed early. Otherwise it is shut down first, while the
  // store, the fake and the receiver are still there.
  if (manager_) manager_->shutdown();
  progress_.reset();
  manager_.reset();  // pooled connections go before the fake
}

state::PersistedTransfer CleanupTest::save(std::string id, state::TransferKind kind,
                                           state::PersistedTransferState state,
                                           std::optional<std::string> job_id,
                                           std::string updated_at) {
  state::PersistedTransfer row;
  row.id = std::move(id);
  row.kind = kind;
  row.job_id = std::move(job_id);
  row.room_id = "room-1";
  // `id` has been moved from by now, so the name is built from the row: "d1" gives "d1.bin".
  row.file_name = row.id + ".bin";
  row.local_path = destination(row.file_name).string();
  // The same figures for any kind and state, even Completed: 400 of 1000 bytes.
  row.total_bytes = 1000;
  row.transferred_bytes = 400;
  row.state = state;
  row.updated_at = updated_at.empty() ? time_text({}) : std::move(updated_at);
  auto saved = store_->save_transfer(row);
  EXPECT_TRUE(saved) << saved.error().display();
  // Returns the row as saved, so a test can change a field and save it again under the same id.
  return row;
}

void CleanupTest::save_job(const std::string& id, state::TransferKind kind) {
  state::PersistedTransferJob job;
  job.id = id;
  job.kind = kind;
  job.room_id = "room-1";
  job.label = "batch " + id;
  auto saved = store_->save_transfer_job(job);
  EXPECT_TRUE(saved) << saved.error().display();
}

std::filesystem::path CleanupTest::destination(const std::string& file_name) const {
  return dir_ / "downloads" / file_name;
}

std::filesystem::path CleanupTest::part_of(const state::PersistedTransfer& transfer) const {
  // The path depends on both the destination and the transfer id. The manifest's path is built
  // from this one, and the temporary file's from the manifest's.
  return partial_download_path(transfer.local_path, transfer.id);
}

std::filesystem::path CleanupTest::manifest_of(const state::PersistedTransfer& transfer) const {
  return range_resume::range_manifest_path(part_of(transfer));
}

std::filesystem::path CleanupTest::manifest_temp_of(
    const state::PersistedTransfer& transfer) const {
  return range_resume::range_manifest_temp_path(manifest_of(transfer));
}

void CleanupTest::write_side_files(const state::PersistedTransfer& transfer) const {
  for (const auto& path : {part_of(transfer), manifest_of(transfer), manifest_temp_of(transfer)}) {
    // The stream is a temporary that closes at the end of the statement, so each file is complete
    // before the next is opened.
    std::ofstream(path) << "bytes";
  }
}

state::PersistedTransfer CleanupTest::load(const std::string& id) {
  auto loaded = store_->load_transfer(id);
  // Two things can be missing, the answer and the row in it. Either one fails the test, and the
  // caller gets a default row instead of dereferencing nothing.
  EXPECT_TRUE(loaded && *loaded) << id;
  return loaded && *loaded ? **loaded : state::PersistedTransfer{};
}

std::vector<state::TransferErrorRecord> CleanupTest::errors(const std::string& id) {
  auto records = store_->errors_for_transfer(id);
  EXPECT_TRUE(records) << records.error().display();
  return records ? *records : std::vector<state::TransferErrorRecord>{};
}

std::vector<state::TransferEvent> CleanupTest::events(const std::string& id) {
  auto list = store_->events_for_transfer(id);
  EXPECT_TRUE(list) << list.error().display();
  return list ? *list : std::vector<state::TransferEvent>{};
}

std::vector<std::string> CleanupTest::job_ids() {
  std::vector<std::string> ids;
  if (auto jobs = store_->list_transfer_jobs()) {
    for (const auto& job : *jobs) ids.push_back(job.id);
  }
  // Sorted so that a test can compare with a fixed list, whatever order the store answers in.
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<std::string> CleanupTest::transfer_ids() {
  std::vector<std::string> ids;
  if (auto transfers = store_->list_transfers()) {
    for (const auto& transfer : *transfers) ids.push_back(transfer.id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::string CleanupTest::time_text(std::chrono::system_clock::duration offset) const {
  // The sum is cast to nanoseconds, the precision handed to the formatter. A negative offset gives
  // a past time, and zero gives the clock's present.
  return state::format_store_time(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_->wall_now() + offset));
}

std::vector<TransferProgress> CleanupTest::published() {
  std::vector<TransferProgress> records;
  for (;;) {
    auto received = progress_->try_recv();
    // The first answer without a value ends the loop. What was taken is gone from the receiver, so
    // a second call returns just what was published in between.
    if (!received.value) break;
    records.push_back(std::move(*received.value));
  }
  return records;
}

}  // namespace lanternwick::transfer

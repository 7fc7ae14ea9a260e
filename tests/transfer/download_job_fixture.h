/*
 * Gives each test a working transfer stack and the helpers to drive it from a planned download to
 * a finished job. Set-up goes from the bottom up: the fake service gets its user and room, the
 * client gets a session for that user, the store opens in a temporary folder, and the manager is
 * built last because it takes all of these. A test then adds media, plans a download, saves a row
 * for a manifest file and starts a job. Jobs run in the background, so results are read back from
 * the store and the fake's request log once the manager reports no live job.
 */
#pragma once
// A manager over a real store and the stateful fake service, signed in, with one room of media:
// what the download job and renewal tests share.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/api/client.h"
#include "core/net/network_state.h"
#include "core/state/sqlite_store.h"
#include "core/transfer/queue/transfer_manager.h"
#include "tests/support/fake_quarrytide.h"
#include "tests/support/temp_dir.h"

namespace lanternwick::transfer::testing {

using lanternwick::testing::FakeMedia;
using lanternwick::testing::FakeQuarrytide;
using lanternwick::testing::FakeReply;
using lanternwick::testing::FakeRoom;
using lanternwick::testing::FakeUser;
using lanternwick::testing::TempDir;

inline constexpr std::string_view kRoomId = "room-1";

// The error's display text, or "ok".
template <class T>
std::string outcome_text(const Result<T>& result) {
  return result ? "ok" : result.error().display();
}

class DownloadJobFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake_.running());
    FakeUser user;
    user.email = "ada@example.com";
    user.password = "pw";
    fake_.add_user(user);
    FakeRoom room;
    room.id = std::string(kRoomId);
    room.name = "Dailies";
    fake_.add_room(room);

    api::ApiClientOptions client_options;
    // Answers that the variable is unset, so the client built here does not depend on the
    // environment of the machine.
    client_options.read_insecure_tls_variable = [] { return std::optional<std::string>(); };
    auto client = api::ApiClient::create(fake_.origin(), std::move(client_options));
    ASSERT_TRUE(client.has_value()) << client.error().display();
    client->store_account_session(fake_.issue_access_token("ada@example.com"),
                                  fake_.issue_refresh_token("ada@example.com"));
    client_.emplace(std::move(*client));

    auto store = state::SqliteTransferStore::open(dir_ / "transfers.db");
    ASSERT_TRUE(store.has_value()) << store.error().display();
    store_ = std::move(*store);
    make_manager();
  }

  void TearDown() override {
    // GoogleTest runs TearDown even when an ASSERT ended SetUp early, so the manager may not exist
    // yet. Jobs use the client and the store, so they are shut down before either goes away.
    if (manager_) manager_->shutdown();
    manager_.reset();
    client_.reset();  // pooled connections before the fake
  }

  // Timings shrunk so that no test waits for a documented interval.
  virtual TransferManagerOptions manager_options() {
    TransferManagerOptions options;
    options.timings.renewal_backoff_step = std::chrono::microseconds(1);
    options.timings.control_plane_poll = std::chrono::milliseconds(5);
    options.timings.pause_poll = std::chrono::milliseconds(5);
    options.timings.paused_data_poll = std::chrono::milliseconds(5);
    options.timings.offline_poll = std::chrono::milliseconds(5);
    options.timings.progress_interval = std::chrono::milliseconds(5);
    return options;
  }

  // Can be called again within a test: the old manager is shut down first, and the new one gets
  // the same client and store, so saved rows carry over. The network channel is new each time, so
  // a state set on the old one must be set again.
  void make_manager() {
    if (manager_) manager_->shutdown();
    network_ = net::network_state_channel();
    manager_.emplace(*client_, store_, tuning_, network_, manager_options());
  }

  std::string add_media(std::string id, std::string content) {
    FakeMedia media;
    media.id = std::move(id);
    // Reads media.id because id has just been moved from. For "m1" the name is "m1.bin".
    media.name = media.id + ".bin";
    media.content = std::move(content);
    return fake_.add_media(kRoomId, media);
  }

  api::CreateDownloadResponse plan(const std::vector<std::string>& media_ids) {
    auto plan = client_->create_download(kRoomId, media_ids);
    // A function that returns a value cannot use ASSERT, so a failed plan is recorded and an empty
    // response returned. Callers check the number of files before they index the manifest.
    EXPECT_TRUE(plan.has_value()) << outcome_text(plan);
    return plan ? std::move(*plan) : api::CreateDownloadResponse{};
  }

  // A queued download row for `media`.
  state::PersistedTransfer save_row(std::string id, const api::CreateDownloadResponse& plan,
                                    const api::DownloadManifestFile& file, std::uint64_t total) {
    state::PersistedTransfer row;
    row.id = std::move(id);
    row.kind = state::TransferKind::Download;
    row.remote_id = plan.download_id;
    row.media_id = file.media_id;
    row.room_id = std::string(kRoomId);
    row.file_name = file.file_name;
    // The path comes from the file name alone, so two files of the same name would share a
    // destination.
    row.local_path = (dir_ / file.file_name).string();
    row.total_bytes = total;
    EXPECT_TRUE(store_->save_transfer(row).has_value());
    EXPECT_TRUE(manager_->set_control(row.id, TransferControl{}).has_value());
    return row;
  }

  state::PersistedTransfer row(std::string_view id) {
    auto loaded = store_->load_transfer(id);
    EXPECT_TRUE(loaded && loaded->has_value());
    // Two layers are unwrapped: the result of the load, then the optional that is empty when no
    // row has this id.
    return loaded && loaded->has_value() ? **loaded : state::PersistedTransfer{};
  }

  void set_transferred(std::string_view id, std::uint64_t bytes) {
    // The row is read, changed and saved in separate steps, so call this while no job writes the
    // same row.
    auto current = row(id);
    current.transferred_bytes = bytes;
    ASSERT_TRUE(store_->save_transfer(current).has_value());
  }

  std::size_t requests_to(std::string_view method, std::string_view path_part) {
    std::size_t count = 0;
    for (const auto& request : fake_.service().requests()) {
      // The path is matched by substring: "/renew" counts the renewals of every download, whatever
      // its id.
      if (request.method == method && request.path.find(path_part) != std::string::npos) ++count;
    }
    return count;
  }

  // Waits (bounded) until the manager has no live job for the transfer.
  bool wait_job_gone(std::string_view id,
                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    // The limit runs on real time, even when the manager was given a fake clock. A job that sleeps
    // on the fake clock has to be woken by the test, or this returns false.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (manager_->live_jobs(id) != 0) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // Members are destroyed in reverse order, so the store is released before the temporary folder
  // and the fake service that are declared above it.
  FakeQuarrytide fake_;
  TempDir dir_;
  std::optional<api::ApiClient> client_;
  std::shared_ptr<state::TransferStore> store_;
  DownloadTuning tuning_;
  net::NetworkStateChannel network_ = net::network_state_channel();
  std::optional<TransferManager> manager_;
};

}  // namespace lanternwick::transfer::testing

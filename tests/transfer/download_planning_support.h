#pragma once
// The fixture of the download planning tests: the stateful fake service with one signed-in user
// and one room, a real SQLite store, a transfer manager over both, and planning hooks that record
// the download jobs instead of running them (each recorded job keeps its queue-slot permit until
// the test drops it).

#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/api/client.h"
#include "core/fs/file_ops.h"
#include "core/net/network_state.h"
#include "core/state/sqlite_store.h"
#include "core/transfer/download/download_planning.h"
#include "core/transfer/queue/transfer_manager.h"
#include "tests/support/fake_quarrytide.h"
#include "tests/support/temp_dir.h"

namespace lanternwick::testing {

// Real file operations, except that the volume reports the free bytes a test sets. Every folder
// synced, by path or through a descriptor, is noted; those syncs fail with `folder_sync_error`
// when it is set.
class FixedFreeSpace : public fs::PosixFileOps {
 public:
  explicit FixedFreeSpace(std::uint64_t free) : free_(free) {}
  fs::SysResult<std::uint64_t> free_bytes(const std::filesystem::path& path) override {
    ++reads;
    last_path = path;
    if (error != 0) return std::unexpected(error);
    return free_;
  }
  void set_free(std::uint64_t free) { free_ = free; }

  fs::SysResult<void> sync_directory(const std::filesystem::path& folder) override {
    if (auto noted = note_folder_sync(folder); !noted) return noted;
    return fs::PosixFileOps::sync_directory(folder);
  }
  fs::SysResult<void> fsync(int fd) override {
    std::error_code ec;
    const auto opened = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (!ec && std::filesystem::is_directory(opened)) {
      if (auto noted = note_folder_sync(opened); !noted) return noted;
    }
    return fs::PosixFileOps::fsync(fd);
  }
  // Whether `folder` was synced (paths compared after resolving links).
  bool folder_synced(const std::filesystem::path& folder) const {
    std::lock_guard lock(mutex_);
    for (const auto& synced : synced_folders_) {
      std::error_code ec;
      if (std::filesystem::equivalent(synced, folder, ec)) return true;
    }
    return false;
  }

  int reads = 0;
  int error = 0;
  int folder_sync_error = 0;
  std::filesystem::path last_path;

 private:
  fs::SysResult<void> note_folder_sync(const std::filesystem::path& folder) {
    std::lock_guard lock(mutex_);
    synced_folders_.push_back(folder);
    if (folder_sync_error != 0) return std::unexpected(folder_sync_error);
    return {};
  }

  std::uint64_t free_;
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> synced_folders_;  // guarded by mutex_
};

struct StartedDownload {
  transfer::DownloadJob job;
  transfer::QueueSlotPermit permit;
};

class DownloadPlanningTest : public ::testing::Test {
 protected:
  static constexpr const char* kRoom = "room-1";

  void SetUp() override {
    ASSERT_TRUE(fake_.running());
    FakeUser user;
    user.email = "ada@example.com";
    user.password = "pw";
    fake_.add_user(user);
    FakeRoom room;
    room.id = kRoom;
    room.name = "Dailies";
    fake_.add_room(room);

    api::ApiClientOptions options;
    options.read_insecure_tls_variable = [] { return std::optional<std::string>(); };
    auto client = api::ApiClient::create(fake_.origin(), std::move(options));
    ASSERT_TRUE(client.has_value()) << client.error().display();
    client->store_account_session(fake_.issue_access_token("ada@example.com"),
                                  fake_.issue_refresh_token("ada@example.com"));
    auto store = state::SqliteTransferStore::open(state_dir_ / "state.db");
    ASSERT_TRUE(store.has_value()) << store.error().display();
    store_ = *store;
    manager_.emplace(*client, store_, transfer::DownloadTuning{}, net::network_state_channel());
    destination_ = root_ / "downloads";
  }

  void TearDown() override {
    started_.clear();
    if (manager_) manager_->shutdown();
    manager_.reset();  // its pooled connections go before the fake
  }

  std::string add_media(std::string name, std::optional<std::string> folder = std::nullopt,
                        std::string content = "frame bytes") {
    FakeMedia media;
    media.name = std::move(name);
    media.folder_path = std::move(folder);
    media.content = std::move(content);
    return fake_.add_media(kRoom, std::move(media));
  }

  transfer::DownloadPlanningHooks hooks() {
    transfer::DownloadPlanningHooks hooks;
    hooks.file_ops = &free_space_;
    hooks.start_job = [this](const transfer::TransferManager&, transfer::DownloadJob job,
                             transfer::QueueSlotPermit permit) {
      std::lock_guard lock(started_mutex_);
      started_.push_back({std::move(job), std::move(permit)});
      if (on_start_) on_start_(started_.back());
    };
    return hooks;
  }

  Result<transfer::EnqueueDownloadResult> enqueue(std::vector<std::string> ids,
                                                  std::optional<std::string> label = {}) {
    return transfer::enqueue_download_batch(
        *manager_,
        transfer::DownloadBatch{kRoom, std::move(ids), destination_, std::move(label), {}},
        hooks());
  }

  // The planning requests the fake received.
  std::vector<FakeRequest> create_requests() {
    std::vector<FakeRequest> found;
    for (FakeRequest& request : fake_.service().requests()) {
      if (request.path == FakeQuarrytide::kDownloadCreate) found.push_back(std::move(request));
    }
    return found;
  }

  // A refused batch: no row, no job, no slot, no job started and nothing on disk, not even the
  // destination folder the batch created for itself.
  void expect_nothing_written() {
    auto transfers = store_->list_transfers();
    ASSERT_TRUE(transfers.has_value());
    EXPECT_TRUE(transfers->empty());
    auto jobs = store_->list_transfer_jobs();
    ASSERT_TRUE(jobs.has_value());
    EXPECT_TRUE(jobs->empty());
    EXPECT_TRUE(started_.empty());
    EXPECT_EQ(manager_->queue_slots_available(), transfer::kQueueSlotCapacity);
    EXPECT_TRUE(std::filesystem::is_empty(root_.path())) << "something was left under the root";
  }

  // One plan entry as the service would send it, for scripted replies.
  nlohmann::json plan_file(const std::string& media_id, const std::string& name,
                           nlohmann::json relative = nullptr, nlohmann::json size = "11") {
    return {
        {"mediaId", media_id}, {"fileName", name},       {"relativePath", relative},
        {"sizeBytes", size},   {"rangeSupported", true}, {"url", fake_.signed_media_url(media_id)},
        {"source", "r2"},      {"provider", "r2"},       {"signedForSeconds", 900}};
  }
  void script_plan(nlohmann::json files, std::optional<std::size_t> file_count = std::nullopt) {
    const std::size_t count = file_count.value_or(files.size());
    nlohmann::json manifest = {{"downloadId", "dl-scripted"},
                               {"roomId", kRoom},
                               {"reviewRoomId", "review"},
                               {"fileCount", count},
                               {"files", std::move(files)}};
    fake_.service().script(
        "POST", FakeQuarrytide::kDownloadCreate,
        FakeReply::json(
            200, nlohmann::json{{"downloadId", "dl-scripted"}, {"manifest", manifest}}.dump()));
  }

  FakeQuarrytide fake_;
  TempDir state_dir_;
  TempDir root_;  // holds nothing but what the planning writes
  std::filesystem::path destination_;
  std::shared_ptr<state::TransferStore> store_;
  std::optional<transfer::TransferManager> manager_;
  FixedFreeSpace free_space_{std::uint64_t{1} << 40};
  std::mutex started_mutex_;
  std::vector<StartedDownload> started_;
  std::function<void(StartedDownload&)> on_start_;
};

}  // namespace lanternwick::testing

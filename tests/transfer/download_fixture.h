#pragma once
// The world of a download attempt test: the fake service's object storage with one room, a real
// SQLite store in a temporary folder, and a TransferManager over both with its waits shrunk
// through the timings seam. A test seeds a medium, saves its transfer row and calls the attempt.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/api/client.h"
#include "core/net/network_state.h"
#include "core/range_resume/manifest_file.h"
#include "core/state/sqlite_store.h"
#include "core/transfer/download/download_stream.h"
#include "core/transfer/queue/download_validator.h"
#include "core/transfer/queue/partial_download_path.h"
#include "core/transfer/queue/transfer_manager.h"
#include "tests/support/fake_quarrytide.h"
#include "tests/support/temp_dir.h"

namespace lanternwick::transfer::testing {

using namespace std::chrono_literals;
using lanternwick::testing::FakeMedia;
using lanternwick::testing::FakeMediaFault;
using lanternwick::testing::FakeQuarrytide;
using lanternwick::testing::FakeRoom;
using lanternwick::testing::TempDir;

inline constexpr char kTransferId[] = "6f1c2d3e-0000-4000-8000-000000000001";
inline constexpr char kRoomId[] = "room-1";

// Bytes that differ at every offset, so a segment in the wrong place shows in the digest.
inline std::string pattern_bytes(std::size_t size, std::uint64_t seed = 7) {
  std::string bytes(size, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i < size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(bytes.data() + i, &x, std::min<std::size_t>(8, size - i));
  }
  return bytes;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class DownloadFixture : public ::testing::Test {
 protected:
  // Waits short enough for tests to run in milliseconds; the documented values elsewhere.
  static TransferTimings quick_timings() {
    TransferTimings timings;
    timings.pause_poll = 10ms;
    timings.paused_data_poll = 10ms;
    timings.control_plane_poll = 20ms;
    timings.progress_interval = 20ms;
    return timings;
  }

  void start(DownloadTuning tuning = {}, TransferTimings timings = quick_timings()) {
    ASSERT_TRUE(fake_.running());
    FakeRoom room;
    room.id = kRoomId;
    room.name = "Room";
    room.slug = "room";
    fake_.add_room(room);
    auto store = state::SqliteTransferStore::open(dir_ / "state.db");
    ASSERT_TRUE(store.has_value()) << store.error().display();
    store_ = *store;
    api::ApiClientOptions options;
    options.read_insecure_tls_variable = [] { return std::nullopt; };
    auto client = api::ApiClient::create(fake_.origin(), std::move(options));
    ASSERT_TRUE(client.has_value()) << client.error().display();
    manager_.emplace(std::move(*client), store_, tuning, net::network_state_channel(),
                     TransferManagerOptions{.clock = nullptr,
                                            .timings = timings,
                                            .ranged_digest_progress = [this](std::uint64_t n) {
                                              digest_reached_.store(n);
                                            },
                                            .multipart_pause_met = {}});
    std::filesystem::create_directories(dir_ / "out");
  }

  void TearDown() override {
    fake_.service().release_stalled();
    if (manager_) manager_->shutdown();
    manager_.reset();
  }

  // Seeds a medium holding `content` and answers its id; the signed URL is url_.
  std::string add_media(std::string content, bool range_supported = true) {
    content_ = std::move(content);
    digest_ = lanternwick::testing::sha256_hex(content_);
    FakeMedia media;
    media.name = "clip.mov";
    media.content = content_;
    media.range_supported = range_supported;
    media_id_ = fake_.add_media(kRoomId, std::move(media));
    url_ = fake_.signed_media_url(media_id_);
    save_row();
    return media_id_;
  }

  void save_row() {
    state::PersistedTransfer row;
    row.id = kTransferId;
    row.kind = state::TransferKind::Download;
    row.room_id = kRoomId;
    row.file_name = "clip.mov";
    row.local_path = destination().string();
    row.total_bytes = content_.size();
    row.state = state::PersistedTransferState::Queued;
    ASSERT_TRUE(store_->save_transfer(row).has_value());
  }

  std::filesystem::path destination() const { return dir_ / "out" / "clip.mov"; }
  std::filesystem::path part_path() const {
    return partial_download_path(destination(), kTransferId);
  }
  std::filesystem::path manifest_path() const {
    return range_resume::range_manifest_path(part_path());
  }
  const std::string& digest() const { return digest_; }

  // An attempt that met another version of the object: it failed with the object-changed error
  // and left nothing behind (no destination, part file, manifest or validator).
  void expect_object_changed(const Result<void>& result) const {
    ASSERT_FALSE(result.has_value()) << "a file of two versions was committed";
    EXPECT_EQ(result.error().display(),
              "network error: the object changed since the partial download began; starting over");
    EXPECT_FALSE(std::filesystem::exists(destination()));
    EXPECT_FALSE(std::filesystem::exists(part_path()));
    EXPECT_FALSE(std::filesystem::exists(manifest_path()));
    EXPECT_FALSE(std::filesystem::exists(download_validator_path(part_path())));
  }

  Result<void> download(std::optional<std::string> expected, bool range_supported = true,
                        std::stop_token stop = {}, fs::FileOps& ops = fs::default_file_ops()) {
    return download_to_file(*manager_, kTransferId, destination(), url_, content_.size(), expected,
                            range_supported, stop, ops);
  }
  Result<void> download() { return download(digest()); }

  // The same on a thread of its own, for tests that act while it runs.
  std::future<Result<void>> download_async(std::stop_token stop = {}) {
    return std::async(std::launch::async, [this, stop] { return download(digest(), true, stop); });
  }

  state::PersistedTransfer row() const {
    auto loaded = store_->load_transfer(kTransferId);
    EXPECT_TRUE(loaded.has_value() && loaded->has_value());
    return loaded.has_value() && loaded->has_value() ? **loaded : state::PersistedTransfer{};
  }
  std::vector<state::TransferEvent> events() const {
    auto listed = store_->events_for_transfer(kTransferId);
    return listed ? *listed : std::vector<state::TransferEvent>{};
  }
  std::vector<state::TransferErrorRecord> error_records() const {
    auto listed = store_->errors_for_transfer(kTransferId);
    return listed ? *listed : std::vector<state::TransferErrorRecord>{};
  }
  std::vector<std::string> ranges() const { return fake_.media_get_ranges(media_id_); }

  // Polls until the stored state is `wanted` (a data path on another thread set it).
  bool wait_for_state(state::PersistedTransferState wanted,
                      std::chrono::milliseconds limit = 5s) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (row().state == wanted) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  // Both answer whether the control took the change, for the test to assert on.
  [[nodiscard]] bool set_paused(bool paused) {
    return (paused ? manager_->pause_transfer(kTransferId) : manager_->resume_transfer(kTransferId))
        .has_value();
  }
  bool set_cancelled() {
    auto control = manager_->control_for(kTransferId);
    if (!control) return false;
    control->cancelled = true;
    control->paused = false;
    return manager_->set_control(kTransferId, *control).has_value();
  }

  // A download on a thread of its own whose every wait is bounded: finish() waits at most
  // `limit` for its end. Past the limit, or when the test leaves early (a failed assertion), the
  // transfer is cancelled, its stop requested and its stalled replies let go, so it ends and the
  // test fails instead of hanging on it.
  class BoundedDownload {
   public:
    explicit BoundedDownload(DownloadFixture& test) : test_(test) {
      running_ = std::async(std::launch::async, [this, stop = stop_.get_token()] {
        return test_.download(test_.digest(), true, stop);
      });
    }
    BoundedDownload(const BoundedDownload&) = delete;
    BoundedDownload& operator=(const BoundedDownload&) = delete;
    ~BoundedDownload() {
      if (running_.valid()) (void)finish(std::chrono::seconds(0));
    }

    // The download's own stop, as the job's stop token would be requested.
    void request_stop() { stop_.request_stop(); }

    Result<void> finish(std::chrono::seconds limit = std::chrono::seconds(60)) {
      if (running_.wait_for(limit) != std::future_status::ready) {
        if (limit.count() > 0) {
          ADD_FAILURE() << "the download did not end within " << limit.count() << " s";
        }
        (void)test_.set_cancelled();
        stop_.request_stop();
        test_.fake_.service().release_stalled();
      }
      return running_.get();
    }

   private:
    DownloadFixture& test_;
    std::stop_source stop_;
    std::future<Result<void>> running_;
  };

  TempDir dir_;
  // How far from byte 0 the digest of the last ranged download came (the manager's seam); before
  // the manager, whose hashing threads set it.
  std::atomic<std::uint64_t> digest_reached_{0};
  FakeQuarrytide fake_;  // before the manager: its client's pooled connections go first
  std::shared_ptr<state::TransferStore> store_;
  std::optional<TransferManager> manager_;
  std::string content_;
  std::string digest_;
  std::string media_id_;
  std::string url_;
};

}  // namespace lanternwick::transfer::testing

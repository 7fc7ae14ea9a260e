// Crash recovery of downloads: the engine runs in a child process (lanternwick_download_child)
// against the fake service in this process, is killed with SIGKILL in the middle of its download,
// and a new manager over the same store and folder then finishes the file. Checked afterwards: the
// file's bytes, the row's state, what was fetched again, and the database's integrity.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/api/client.h"
#include "core/net/network_state.h"
#include "core/range_resume/manifest_file.h"
#include "core/state/sqlite_store.h"
#include "core/transfer/download/download_job.h"
#include "core/transfer/queue/partial_download_path.h"
#include "core/transfer/queue/transfer_manager.h"
#include "tests/support/fake_quarrytide.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

// Holds a download at a known point by stalling the fake's reply, kills the process that runs it,
// and lets this process finish the same transfer, judging the resume by the Range headers the fake
// recorded. Each test calls prepare first, since the other helpers read the plan, destination and
// content it stores, and arms the stall before start_child. It then waits for the wanted state on
// disk, kills the child, releases the stalled reply, and only then calls finish_in_new_manager.
// What the first run leaves to the second is on disk: the database, the part file and, for ranged
// downloads, the manifest.
extern char** environ;

namespace lanternwick::transfer {
namespace {

using lanternwick::testing::read_whole_file;
using lanternwick::testing::seeded_bytes;
using lanternwick::testing::sqlite_integrity_check;
using lanternwick::testing::write_whole_file;

using lanternwick::testing::FakeMedia;
using lanternwick::testing::FakeMediaFault;
using lanternwick::testing::FakeQuarrytide;
using lanternwick::testing::FakeRoom;
using lanternwick::testing::FakeUser;
using lanternwick::testing::TempDir;

// Given both to the child and to the second manager's tuning, so that both runs cut the file into
// the same segments.
constexpr std::uint64_t kChunk = 8ull << 20;  // the smallest segment size: ranged from 16 MiB

// A missing file counts as 0 instead of throwing, so tests can poll the part file before the child
// has created it.
std::uintmax_t size_or_zero(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

// Waits (bounded) until `ready` holds.
template <class F>
bool eventually(F&& ready, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so it gets at least one try even with a zero limit.
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// One account, one room, one medium and one transfer per test. The ids "t1", "m1" and "room-1" are
// repeated as literals in the helpers and must stay the same in all of them, or the second run
// would not find the first one's row and part file.
class DownloadCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake_.running());
    FakeUser user;
    user.email = "ada@example.com";
    user.password = "pw";
    fake_.add_user(user);
    FakeRoom room;
    room.id = "room-1";
    room.name = "Dailies";
    fake_.add_room(room);
    api::ApiClientOptions options;
    // Reports the variable as unset, so the client does not depend on the environment the tests
    // run in.
    options.read_insecure_tls_variable = [] { return std::optional<std::string>(); };
    auto client = api::ApiClient::create(fake_.origin(), std::move(options));
    ASSERT_TRUE(client.has_value());
    // The tokens come straight from the fake, so the client has a session without a login request.
    client->store_account_session(fake_.issue_access_token("ada@example.com"),
                                  fake_.issue_refresh_token("ada@example.com"));
    client_.emplace(std::move(*client));
  }

  // Drops the client while the fake service, a member of the fixture, is still there.
  void TearDown() override { client_.reset(); }

  // The medium, its plan, and its queued row in a store that is closed again.
  void prepare(std::size_t size, std::uint64_t seed) {
    seed_ = seed;
    content_ = seeded_bytes(size, seed);
    FakeMedia media;
    media.id = "m1";
    media.name = "clip.bin";
    media.content = content_;
    fake_.add_media("room-1", media);
    // Requested once and used by both runs: start_child passes its fields as arguments, and
    // finish_in_new_manager builds its job from the same entry.
    auto plan = client_->create_download("room-1", std::vector<std::string>{"m1"});
    ASSERT_TRUE(plan.has_value()) << plan.error().display();
    plan_ = std::move(*plan);
    destination_ = dir_ / "clip.bin";
    auto store = state::SqliteTransferStore::open(db_);
    ASSERT_TRUE(store.has_value());
    state::PersistedTransfer row;
    row.id = "t1";
    row.kind = state::TransferKind::Download;
    row.remote_id = plan_.download_id;
    row.media_id = "m1";
    row.room_id = "room-1";
    row.file_name = "clip.bin";
    row.local_path = destination_.string();
    row.total_bytes = size;
    ASSERT_TRUE((*store)->save_transfer(row).has_value());
  }

  // Valid only after prepare; before that the file list is empty and at(0) throws.
  const api::DownloadManifestFile& entry() const { return plan_.manifest.files.at(0); }
  std::filesystem::path part() const { return partial_download_path(destination_, "t1"); }

  pid_t start_child() {
    // The arguments are positional, so their order and number must match what the child program
    // reads. The plan entry must carry a sha256, as it is dereferenced here.
    std::vector<std::string> args = {LANTERNWICK_DOWNLOAD_CHILD,
                                     db_.string(),
                                     fake_.origin(),
                                     "t1",
                                     plan_.download_id,
                                     "m1",
                                     destination_.string(),
                                     entry().url,
                                     std::to_string(content_.size()),
                                     *entry().sha256,
                                     entry().range_supported ? "1" : "0",
                                     std::to_string(kChunk)};
    // These pointers refer to the strings in args, which must not be changed or destroyed before
    // posix_spawn returns. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    return pid;
  }

  static void kill_child(pid_t pid) {
    // A pid of -1 from a failed spawn must stop here: kill would take it as every process this
    // user may signal, and 0 as the test's own process group.
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    // Blocks until the child is gone, so it can no longer write to the part file or the database
    // when the test goes on.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Signalling a child that has exited but was not yet reaped also succeeds, so only the wait
    // status proves that it was killed in mid-work.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }

  // The restart: a new store and manager over the same files run the transfer's job to its end.
  void finish_in_new_manager() {
    auto store = state::SqliteTransferStore::open(db_);
    ASSERT_TRUE(store.has_value()) << store.error().display();
    // Shared because the manager uses the store while the job runs and this function reads the row
    // from it afterwards.
    std::shared_ptr<state::TransferStore> shared = std::move(*store);
    DownloadTuning tuning;
    tuning.range_chunk_size = kChunk;
    TransferManager manager(*client_, shared, tuning, net::network_state_channel());
    ASSERT_TRUE(manager.set_control("t1", TransferControl{}).has_value());
    // The job takes over this one permit when it is spawned below.
    auto permits = manager.reserve_queue_slots(1);
    ASSERT_TRUE(permits.has_value());
    spawn_download_job(
        manager, DownloadJob{"t1", plan_.download_id, "m1", entry(), destination_, content_.size()},
        std::move(permits->front()));
    // Waits for the job to end by itself, so that shutdown does not cut it short. A timeout is
    // recorded without returning, and shutdown still runs.
    EXPECT_TRUE(eventually([&] { return manager.live_jobs() == 0; }));
    manager.shutdown();
    auto row = shared->load_transfer("t1");
    // Two checks: the load itself succeeded, and it found a row.
    ASSERT_TRUE(row && row->has_value());
    EXPECT_EQ((*row)->state, state::PersistedTransferState::Completed)
        << (*row)->error.value_or("");
    EXPECT_EQ((*row)->transferred_bytes, content_.size());
  }

  void expect_finished_file() {
    SCOPED_TRACE("content seed " + std::to_string(seed_));
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary content.
    EXPECT_TRUE(read_whole_file(destination_) == content_) << "the destination differs";
    EXPECT_FALSE(std::filesystem::exists(part()));
    EXPECT_FALSE(std::filesystem::exists(range_resume::range_manifest_path(part())));
    EXPECT_EQ(sqlite_integrity_check(db_), "ok");
  }

  FakeQuarrytide fake_;
  TempDir dir_;
  // Built from dir_, so it must stay declared after it.
  std::filesystem::path db_ = dir_ / "state.db";
  std::optional<api::ApiClient> client_;
  api::CreateDownloadResponse plan_;
  std::filesystem::path destination_;
  std::string content_;
  std::uint64_t seed_ = 0;
};

TEST_F(DownloadCrashTest, KilledInTheMiddleOfASingleStreamThenResumedFromThePartFile) {
  constexpr std::size_t kSize = 6u << 20;  // below the ranged threshold: one stream
  constexpr std::size_t kStallAt = 3u << 20;
  prepare(kSize, 0x5eed0001);
  FakeMediaFault stall;
  stall.stall_after = kStallAt;
  fake_.fault_media_get("m1", stall);

  const pid_t child = start_child();
  // Killed while its reply is held half-way, once what came before reached the part file.
  ASSERT_TRUE(fake_.service().wait_for_stalled(1, std::chrono::seconds(30)));
  // The fake has sent 3 MiB by now, but the child may not have written it all yet. Waiting for 1
  // MiB on disk makes sure there is something to resume from.
  ASSERT_TRUE(eventually([&] { return size_or_zero(part()) >= (1u << 20); }))
      << "part file: " << size_or_zero(part());
  kill_child(child);
  // Released only after the kill, so the held remainder can never reach the child.
  fake_.service().release_stalled();
  // Read once the writer is dead, so the size is final and is the exact offset the resume must
  // start at.
  const auto kept = size_or_zero(part());
  ASSERT_GT(kept, 0u);
  ASSERT_LE(kept, kStallAt);

  finish_in_new_manager();
  const auto ranges = fake_.media_get_ranges("m1");
  ASSERT_GE(ranges.size(), 2u);
  EXPECT_EQ(ranges.front(), "");
  // The first request had no Range header; the last one asks for the rest from the kept size on.
  // With 2 MiB kept that is "bytes=2097152-".
  EXPECT_EQ(ranges.back(), "bytes=" + std::to_string(kept) + "-");
  expect_finished_file();
}

TEST_F(DownloadCrashTest, KilledInTheMiddleOfARangedDownloadThenOnlyTheOpenSegmentIsFetched) {
  constexpr std::size_t kSize = 3 * kChunk;  // three segments
  prepare(kSize, 0x5eed0002);
  ASSERT_TRUE(entry().range_supported);
  // The middle segment comes as two 4 MiB pieces; the first one is held.
  constexpr std::uint64_t kPiece = 4ull << 20;
  // Range ends are inclusive, hence the -1. The middle segment covers bytes 8388608 to 16777215,
  // so its pieces are "bytes=8388608-12582911" and "bytes=12582912-16777215".
  const std::string middle_first =
      "bytes=" + std::to_string(kChunk) + "-" + std::to_string(kChunk + kPiece - 1);
  const std::string middle_second =
      "bytes=" + std::to_string(kChunk + kPiece) + "-" + std::to_string(2 * kChunk - 1);
  FakeMediaFault stall;
  stall.when_range = middle_first;
  // The piece stops after 1 MiB, so the middle segment has begun but cannot be complete when the
  // child dies.
  stall.stall_after = 1u << 20;
  fake_.fault_media_get("m1", stall);

  const pid_t child = start_child();
  const auto manifest = range_resume::range_manifest_path(part());
  // Killed once the other two segments are marked done and the middle one is held.
  ASSERT_TRUE(eventually([&] {
    // Parsing without exceptions turns a manifest that is absent or not valid JSON into a
    // discarded value, which counts as not ready yet.
    const auto json = nlohmann::json::parse(read_whole_file(manifest), nullptr, false);
    return !json.is_discarded() && json.contains("completed") && json["completed"].size() == 2;
  })) << read_whole_file(manifest);
  ASSERT_TRUE(fake_.service().wait_for_stalled(1, std::chrono::seconds(30)));
  kill_child(child);
  fake_.service().release_stalled();
  // Counted after the kill, so every later entry in the list comes from the second run.
  const auto before = fake_.media_get_ranges("m1").size();

  finish_in_new_manager();
  const auto ranges = fake_.media_get_ranges("m1");
  ASSERT_EQ(ranges.size(), before + 2) << "only the unmarked segment is fetched again";
  // The two pieces may be requested in either order, so they are compared as a set. The first
  // piece is asked for again from its start, although 1 MiB of it had been sent before.
  EXPECT_EQ((std::set<std::string>{ranges.end() - 2, ranges.end()}),
            (std::set<std::string>{middle_first, middle_second}));
  expect_finished_file();
}

}  // namespace
}  // namespace lanternwick::transfer

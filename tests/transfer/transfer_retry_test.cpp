// Transfer retry against the stateful fake service and a real store: what a retry stores and
// starts, what refuses it without touching the row, retry_all's count and errors, and that a
// transfer with a live job never gets a second one.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/api/client.h"
#include "core/net/network_state.h"
#include "core/state/sqlite_store.h"
#include "core/transfer/queue/transfer_manager.h"
#include "core/transfer/transfer_retry.h"
#include "tests/support/fake_quarrytide.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/transfer/claim_hook_store.h"

namespace lanternwick::testing {
namespace {

using state::PersistedTransfer;
using state::PersistedTransferState;
using state::TransferKind;
using transfer::kQueueSlotCapacity;

constexpr const char* kRoom = "room-1";

::testing::AssertionResult requeued(const Result<bool>& result) {
  if (!result) return ::testing::AssertionFailure() << result.error().display();
  if (!*result) return ::testing::AssertionFailure() << "answered false";
  return ::testing::AssertionSuccess();
}

// What the upload hook was given. Holding the permit keeps the queue slot taken, as a running job
// would, so the slot counts in the tests include these starts.
struct StartedUpload {
  PersistedTransfer row;
  std::optional<std::string> folder;
  transfer::QueueSlotPermit permit;
};

struct StartedDownload {
  transfer::DownloadJob job;
  transfer::QueueSlotPermit permit;
};

// Sets up a real store behind a hookable wrapper, a fake service and a manager whose retries end
// in recording hooks. No transfer is carried out, so a test can compare what was stored with what
// would have been started.
class TransferRetryTest : public ::testing::Test {
 protected:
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
    auto store = state::SqliteTransferStore::open(state_dir_ / "state.db");
    ASSERT_TRUE(store.has_value()) << store.error().display();
    store_ = *store;
    // The manager gets the wrapper, while the tests seed and read through the plain store, so
    // hooks run for the manager's calls alone.
    hooked_store_ = std::make_shared<state::ClaimHookStore>(store_);
    make_manager(std::chrono::seconds(120));
  }

  void TearDown() override {
    // The recorded starts own queue slot permits, so they are dropped while the manager that
    // issued them still exists.
    uploads_.clear();
    downloads_.clear();
    if (manager_) manager_->shutdown();
    manager_.reset();  // its pooled connections go before the fake
  }

  // Also used by a test to replace the manager with one whose control requests time out sooner.
  // The old one is shut down before it is destroyed.
  void make_manager(std::chrono::milliseconds control_plane_timeout) {
    if (manager_) manager_->shutdown();
    manager_.reset();
    api::ApiClientOptions options;
    options.read_insecure_tls_variable = [] { return std::optional<std::string>(); };
    options.timings.control_plane_timeout = control_plane_timeout;
    auto client = api::ApiClient::create(fake_.origin(), std::move(options));
    ASSERT_TRUE(client.has_value()) << client.error().display();
    // Without a stored session the manifest request would carry no bearer token. The tokens are
    // issued by the fake itself for the user added in SetUp.
    client->store_account_session(fake_.issue_access_token("ada@example.com"),
                                  fake_.issue_refresh_token("ada@example.com"));
    manager_.emplace(*client, hooked_store_, transfer::DownloadTuning{},
                     net::network_state_channel());
  }

  // The hooks record instead of starting work. They lock because concurrent retries call them from
  // several threads, and they capture this, so they must not outlive the fixture.
  transfer::RetryHooks hooks() {
    transfer::RetryHooks hooks;
    hooks.start_upload = [this](const transfer::TransferManager&, PersistedTransfer row,
                                std::optional<std::string> folder,
                                transfer::QueueSlotPermit permit) {
      std::lock_guard lock(mutex_);
      uploads_.push_back({std::move(row), std::move(folder), std::move(permit)});
    };
    hooks.start_download = [this](const transfer::TransferManager&, transfer::DownloadJob job,
                                  transfer::QueueSlotPermit permit) {
      std::lock_guard lock(mutex_);
      downloads_.push_back({std::move(job), std::move(permit)});
    };
    return hooks;
  }

  Result<bool> retry(const PersistedTransfer& row) {
    return manager_->retry_transfer(row, hooks());
  }

  // A transfer that failed after its eighth attempt with 4 of 11 bytes done. The old error, count
  // and retry time give each field that a retry resets a value to lose.
  PersistedTransfer failed_row(std::string id, TransferKind kind) {
    PersistedTransfer row;
    row.id = std::move(id);
    row.kind = kind;
    row.room_id = kRoom;
    row.file_name = "clip.mov";
    row.local_path = (root_ / "clip.mov").string();
    row.total_bytes = 11;
    row.transferred_bytes = 4;
    row.state = PersistedTransferState::Failed;
    row.error = "network error: reset";
    row.attempts = 8;
    row.last_retry_at = "2030-01-01T00:00:00+00:00";
    row.updated_at = "2030-01-01T00:00:00+00:00";
    return row;
  }

  // Failed uploads "up-1000"... in the order they were updated (the store lists the newest first).
  std::vector<PersistedTransfer> failed_uploads(std::size_t count) {
    std::vector<PersistedTransfer> rows;
    for (std::size_t i = 0; i < count; ++i) {
      PersistedTransfer row = failed_row("up-" + std::to_string(1000 + i), TransferKind::Upload);
      // Minutes and seconds both start at 10 so that they keep two digits and the times sort as
      // text in row order: row 65 gets minute 11 and second 15.
      row.updated_at = "2030-01-01T00:" + std::to_string(10 + i / 60) + ":" +
                       std::to_string(10 + i % 60) + "+00:00";
      rows.push_back(row);
    }
    return rows;
  }

  // Saves and answers the row as stored.
  PersistedTransfer seed(PersistedTransfer row) {
    EXPECT_TRUE(store_->save_transfer(row).has_value());
    return stored(row.id);
  }

  PersistedTransfer stored(const std::string& id) {
    auto row = store_->load_transfer(id);
    EXPECT_TRUE(row && *row);
    // Gives an empty row after the failed expectation, so the test goes on to report instead of
    // dereferencing a missing value.
    return row && *row ? **row : PersistedTransfer{};
  }

  // The size is a json value so that a test can send it as a string or as a number, and both forms
  // must be understood.
  nlohmann::json plan_file(const std::string& media_id, const std::string& name,
                           nlohmann::json size = "11") {
    return {{"mediaId", media_id},
            {"fileName", name},
            {"sizeBytes", size},
            {"rangeSupported", true},
            {"url", "https://storage.example/" + media_id},
            {"signedForSeconds", 900}};
  }

  // A vector, so that a list of one file stays a list: a braced single json would be copied by
  // some compilers and wrapped in an array by others.
  void script_manifest(std::vector<nlohmann::json> files) {
    nlohmann::json manifest = {{"downloadId", "dl-1"},
                               {"roomId", kRoom},
                               {"reviewRoomId", "review"},
                               {"fileCount", files.size()},
                               {"files", std::move(files)}};
    fake_.service().script("GET", FakeQuarrytide::kDownloadManifest,
                           FakeReply::json(200, manifest.dump()));
  }

  std::size_t manifest_requests() {
    // Counts by the end of the path, so that the download id in the middle does not matter.
    std::size_t n = 0;
    for (const auto& request : fake_.service().requests()) {
      if (request.path.ends_with("/manifest")) ++n;
    }
    return n;
  }

  // Nothing happened: the row as it was, no job started, every queue slot free.
  void expect_untouched(const PersistedTransfer& before) {
    EXPECT_EQ(stored(before.id), before);
    EXPECT_TRUE(uploads_.empty());
    EXPECT_TRUE(downloads_.empty());
    EXPECT_EQ(manager_->queue_slots_available(), kQueueSlotCapacity);
  }

  FakeQuarrytide fake_;
  TempDir state_dir_;
  TempDir root_;
  std::shared_ptr<state::TransferStore> store_;
  std::shared_ptr<state::ClaimHookStore> hooked_store_;
  std::optional<transfer::TransferManager> manager_;
  std::mutex mutex_;
  std::vector<StartedUpload> uploads_;
  std::vector<StartedDownload> downloads_;
};

// The circuit text is compared as a whole and without regard to letter case. A blank before or
// after it is enough to make the row no candidate.
TEST(RetryCandidate, FailedOrPausedByTheCircuitInAnyCase) {
  const struct {
    PersistedTransferState state;
    std::optional<std::string> error;
    bool candidate;
  } cases[] = {
      {PersistedTransferState::Failed, std::nullopt, true},
      {PersistedTransferState::Failed, "offline", true},
      {PersistedTransferState::Paused, "circuit open", true},
      {PersistedTransferState::Paused, "CIRCUIT OPEN", true},
      {PersistedTransferState::Paused, "Circuit oPEN", true},
      {PersistedTransferState::Paused, "offline", false},
      {PersistedTransferState::Paused, "circuit open ", false},
      {PersistedTransferState::Paused, " circuit open", false},
      {PersistedTransferState::Paused, std::nullopt, false},
      {PersistedTransferState::Queued, "circuit open", false},
      {PersistedTransferState::Running, std::nullopt, false},
      {PersistedTransferState::Completed, std::nullopt, false},
      {PersistedTransferState::Cancelled, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.value_or("<none>"));
    PersistedTransfer row;
    row.state = c.state;
    row.error = c.error;
    EXPECT_EQ(transfer::is_retry_candidate(row), c.candidate) << static_cast<int>(c.state);
  }
}

TEST(FindLegacyManifestEntry, ByMediaIdOrByNameAndSize) {
  auto file = [](std::string id, std::string name, std::string size) {
    api::DownloadManifestFile f;
    f.media_id = std::move(id);
    f.file_name = std::move(name);
    f.size_bytes = std::move(size);
    f.url = "https://storage.example/" + f.media_id;
    return f;
  };
  // Built to make each lookup rule matter: two "b.mov" entries of equal size cannot be told apart,
  // two "c.mov" entries differ by size, and "1x" is not a number.
  const std::vector<api::DownloadManifestFile> files = {
      file("m1", "a.mov", "11"), file("m2", "b.mov", "11"), file("m3", "b.mov", "11"),
      file("m4", "c.mov", "5"),  file("m5", "c.mov", "11"), file("m6", "bad.mov", "1x")};
  const struct {
    std::optional<std::string> media_id;
    // A given media id decides alone, so its first case finds m1 under a name that matches
    // nothing. Without an id, the name must match exactly, including its letter case, and so must
    // the size.
    std::string name;
    std::uint64_t bytes;
    std::string expected;  // the media id found, or the error's display text
  } cases[] = {
      {"m1", "whatever", 11, "m1"},
      {" \u00a0m2\t", "a.mov", 11, "m2"},  // Unicode blanks around the id
      {"m9", "a.mov", 11, "state error: download manifest entry missing for media id m9"},
      {"m4", "c.mov", 11, "state error: download size changed from 11 to 5 for media id m4"},
      {"m6", "bad.mov", 1,
       "invalid input: invalid numeric string '1x': invalid digit found in string"},
      {std::nullopt, "a.mov", 11, "m1"},
      {"  ", "c.mov", 11, "m5"},  // a blank id is a legacy row; the size picks among the names
      {std::nullopt, "a.mov", 12,
       "state error: download manifest entry missing for legacy transfer 'a.mov' (12 bytes)"},
      {std::nullopt, "A.mov", 11,
       "state error: download manifest entry missing for legacy transfer 'A.mov' (11 bytes)"},
      {std::nullopt, "b.mov", 11,
       "state error: legacy download transfer 'b.mov' is ambiguous; queue it again to restore "
       "its media identity"},
      {std::nullopt, "bad.mov", 1,
       "invalid input: invalid numeric string '1x': invalid digit found in string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.media_id.value_or("<none>") + " " + c.name);
    auto found = transfer::find_legacy_manifest_entry(files, c.media_id, c.name, c.bytes);
    // One expected string serves both outcomes: the media id when an entry is found, the error
    // text when not.
    if (found) {
      EXPECT_EQ(found->media_id, c.expected);
      EXPECT_EQ(found->url, "https://storage.example/" + c.expected);
    } else {
      EXPECT_EQ(found.error().display(), c.expected);
    }
  }
}

TEST_F(TransferRetryTest, ResolveDestinationFolderPrefersTheRowThenItsJob) {
  state::PersistedTransferJob job;
  job.id = "job-1";
  job.kind = TransferKind::Upload;
  job.room_id = kRoom;
  job.label = "batch";
  job.folder_path = "cuts/day 1";
  ASSERT_TRUE(store_->save_transfer_job(job).has_value());
  job.id = "job-2";
  // The same object is saved again under a second id, this time without a folder.
  job.folder_path.reset();
  ASSERT_TRUE(store_->save_transfer_job(job).has_value());

  using O = std::optional<std::string>;
  EXPECT_EQ(transfer::resolve_destination_folder(O("mine"), O("job-1"), *store_), O("mine"));
  // An empty string is a folder choice of its own and is kept. Falling back to the job happens
  // when the row has no value at all.
  EXPECT_EQ(transfer::resolve_destination_folder(O(""), O("job-1"), *store_), O(""));
  EXPECT_EQ(transfer::resolve_destination_folder(O(), O("job-1"), *store_), O("cuts/day 1"));
  EXPECT_EQ(transfer::resolve_destination_folder(O(), O("job-2"), *store_), O());
  // A job id that leads to no row gives no folder instead of an error, so a lost job does not
  // block the retry.
  EXPECT_EQ(transfer::resolve_destination_folder(O(), O("gone"), *store_), O());
  EXPECT_EQ(transfer::resolve_destination_folder(O(), O(), *store_), O());
}

TEST_F(TransferRetryTest, CompletedOrCancelledTransferAnswersFalseAndGivesTheSlotBack) {
  for (auto state : {PersistedTransferState::Completed, PersistedTransferState::Cancelled}) {
    for (auto kind : {TransferKind::Upload, TransferKind::Download}) {
      SCOPED_TRACE(static_cast<int>(state) * 10 + static_cast<int>(kind));
      PersistedTransfer row = failed_row(
          "t-" + std::to_string(static_cast<int>(state)) + std::to_string(static_cast<int>(kind)),
          kind);
      row.remote_id = "dl-1";
      row.media_id = "m1";
      row.state = state;
      row = seed(row);
      // The manifest would let the download succeed, so the refusal must come from the stored
      // state and not from a missing entry.
      if (kind == TransferKind::Download) script_manifest({plan_file("m1", "clip.mov")});
      // The caller's copy may be stale: it still says failed.
      PersistedTransfer stale = row;
      // The row passed in looks retryable, which forces the decision onto the state in the store
      // at the time of the claim.
      stale.state = PersistedTransferState::Failed;
      auto result = retry(stale);
      ASSERT_TRUE(result) << result.error().display();
      // A finished transfer is answered with false and no error: the caller's list was out of
      // date, which is no failure.
      EXPECT_FALSE(*result);
      expect_untouched(row);
    }
  }
}

TEST_F(TransferRetryTest, UploadIsRequeuedWithTheR2BackfillTheJobsFolderAndAFreshControl) {
  state::PersistedTransferJob job;
  job.id = "job-1";
  job.kind = TransferKind::Upload;
  job.room_id = kRoom;
  job.label = "batch";
  job.folder_path = "cuts";
  ASSERT_TRUE(store_->save_transfer_job(job).has_value());

  PersistedTransfer with_session = failed_row("up-1", TransferKind::Upload);
  // With a remote session and a strategy but no storage backend, this row is the one to be
  // back-filled. The second row has neither and must stay without a backend.
  with_session.job_id = "job-1";
  with_session.remote_id = "upload-9";
  with_session.transfer_strategy = "direct_r2_multipart";
  with_session.source_modified_ns = 123;
  with_session = seed(with_session);
  PersistedTransfer without_session = failed_row("up-2", TransferKind::Upload);
  without_session.job_id = "job-gone";
  without_session.state = PersistedTransferState::Paused;
  without_session.error = "Circuit Open";
  without_session = seed(without_session);
  // Leaves a pause and a bandwidth limit behind from the earlier run. Both must be gone after the
  // retry, or the new job would start paused.
  ASSERT_TRUE(manager_->set_control("up-1", {.bandwidth_limit_bps = 10, .paused = true}));

  ASSERT_TRUE(requeued(retry(with_session)));
  ASSERT_TRUE(requeued(retry(without_session)));
  ASSERT_EQ(uploads_.size(), 2u);

  // Starts from the seeded row and changes just the fields a retry may touch. Comparing whole rows
  // then also catches a lost byte count, source time or session id.
  PersistedTransfer expected = with_session;
  expected.state = PersistedTransferState::Queued;
  expected.error.reset();
  expected.attempts = 0;
  expected.last_retry_at.reset();
  expected.storage_backend = "r2";
  PersistedTransfer saved = stored("up-1");
  // The new time cannot be predicted, so it is copied for the comparison and checked on its own
  // afterwards to be different from the old one.
  expected.updated_at = saved.updated_at;
  EXPECT_EQ(saved, expected);
  EXPECT_NE(saved.updated_at, with_session.updated_at);
  EXPECT_EQ(uploads_[0].row, saved);
  EXPECT_EQ(uploads_[0].folder, std::optional<std::string>("cuts"));
  EXPECT_TRUE(uploads_[0].permit.held());
  auto control = manager_->control_for("up-1");
  ASSERT_TRUE(control);
  EXPECT_EQ(control->bandwidth_limit_bps, std::nullopt);
  EXPECT_FALSE(control->paused);
  EXPECT_FALSE(control->cancelled);

  PersistedTransfer second = stored("up-2");
  EXPECT_EQ(second.state, PersistedTransferState::Queued);
  EXPECT_EQ(second.storage_backend, std::nullopt);  // no session yet: no backend to back-fill
  EXPECT_EQ(uploads_[1].folder, std::nullopt);      // its job row is gone
  // Two slots are in use because the recorded uploads still hold their permits.
  EXPECT_EQ(manager_->queue_slots_available(), kQueueSlotCapacity - 2);
  EXPECT_EQ(manager_->live_jobs("up-1"), 0u);  // the retry's own place went with it
}

TEST_F(TransferRetryTest, DownloadWithoutRemoteIdFailsBeforeAnyRequest) {
  PersistedTransfer row = seed(failed_row("dl-row", TransferKind::Download));
  auto result = retry(row);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "state error: cannot retry download without download_id");
  // The missing id is noticed locally, before the service is asked for anything.
  EXPECT_EQ(fake_.service().request_count(), 0u);
  expect_untouched(row);
}

TEST_F(TransferRetryTest, DownloadFindsItsEntryAgainAndLegacyRowsTakeTheMediaId) {
  PersistedTransfer legacy = failed_row("dl-legacy", TransferKind::Download);
  legacy.remote_id = "dl 1/x";  // goes into the path as one segment
  legacy.transfer_strategy = "direct_r2_download";
  legacy = seed(legacy);
  // Just the middle entry fits the row: the first has another name and the last is 12 bytes long
  // instead of 11. Its size is sent as a number.
  script_manifest({plan_file("m0", "other.mov"), plan_file("m1", "clip.mov", 11),
                   plan_file("m2", "clip.mov", "12")});

  ASSERT_TRUE(requeued(retry(legacy)));
  ASSERT_EQ(downloads_.size(), 1u);
  const auto requests = fake_.service().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // The blank becomes %20 and the slash %2F. An unescaped slash would split the id into two path
  // segments and ask for a different resource.
  EXPECT_EQ(requests[0].path, "/api/desktop-transfer/v1/downloads/dl%201%2Fx/manifest");
  // rfind with position 0 can match at the start alone, so this tests for a prefix.
  EXPECT_EQ(requests[0].header("authorization").value_or("").rfind("Bearer ", 0), 0u);

  PersistedTransfer saved = stored("dl-legacy");
  EXPECT_EQ(saved.state, PersistedTransferState::Queued);
  // The row was stored without a media id. Saving the one found lets later retries look the entry
  // up by id instead of by name and size.
  EXPECT_EQ(saved.media_id, std::optional<std::string>("m1"));
  EXPECT_EQ(saved.transferred_bytes, legacy.transferred_bytes);  // the part file is resumed
  EXPECT_EQ(saved.attempts, 0u);
  const transfer::DownloadJob& job = downloads_[0].job;
  EXPECT_EQ(job.transfer_id, "dl-legacy");
  EXPECT_EQ(job.download_id, "dl 1/x");
  EXPECT_EQ(job.media_id, "m1");
  EXPECT_EQ(job.entry.media_id, "m1");
  EXPECT_EQ(job.entry.url, "https://storage.example/m1");
  EXPECT_EQ(job.destination, legacy.local_path);
  EXPECT_EQ(job.expected_bytes, 11u);
  EXPECT_TRUE(downloads_[0].permit.held());
}

TEST_F(TransferRetryTest, LegacyRowWithNoneOrTwoMatchesIsRefusedWithTheRowUnchanged) {
  PersistedTransfer row = failed_row("dl-legacy", TransferKind::Download);
  row.remote_id = "dl-1";
  row = seed(row);
  // One case finds the name with the wrong size and the other finds two equal entries. Guessing in
  // either could resume a partial file with another file's content.
  const struct {
    std::vector<nlohmann::json> files;
    std::string error;
  } cases[] = {
      {{plan_file("m1", "clip.mov", "12")},
       "state error: download manifest entry missing for legacy transfer 'clip.mov' (11 bytes)"},
      {{plan_file("m1", "clip.mov"), plan_file("m2", "clip.mov")},
       "state error: legacy download transfer 'clip.mov' is ambiguous; queue it again to restore "
       "its media identity"},
  };
  for (const auto& c : cases) {
    script_manifest(c.files);
    auto result = retry(row);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), c.error);
    expect_untouched(row);
  }
}

TEST_F(TransferRetryTest, ManifestRequestTimingOutLeavesTheRowFailed) {
  // A stalled reply would otherwise hold the test for the 120 s that SetUp allows.
  make_manager(std::chrono::milliseconds(200));
  PersistedTransfer row = failed_row("dl-row", TransferKind::Download);
  row.remote_id = "dl-1";
  row.media_id = "m1";
  row = seed(row);
  FakeReply stalled = FakeReply::json(200, "{}");
  stalled.stall = true;
  fake_.service().script("GET", FakeQuarrytide::kDownloadManifest, stalled);

  auto result = retry(row);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "network error: control-plane request timed out");
  expect_untouched(row);
  // The fake is still holding the stalled reply, so it is let go before the fixture is torn down.
  fake_.service().release_stalled();
}

TEST_F(TransferRetryTest, FullQueueRefusesWithTheRowUntouched) {
  PersistedTransfer upload = seed(failed_row("up-1", TransferKind::Upload));
  PersistedTransfer download = failed_row("dl-1", TransferKind::Download);
  download.remote_id = "dl-1";
  download = seed(download);
  // Takes the whole capacity and holds it to the end of the test, so each retry below finds no
  // free slot.
  auto taken = manager_->reserve_queue_slots(kQueueSlotCapacity);
  ASSERT_TRUE(taken);
  for (const PersistedTransfer& row : {upload, download}) {
    auto result = retry(row);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(),
              "invalid input: the transfer queue is full (10000 active files); wait for work to "
              "finish or clear stopped transfers before adding more");
    EXPECT_EQ(stored(row.id), row);
  }
  EXPECT_EQ(manager_->queue_slots_available(), 0u);
  // The slot is reserved before the manifest is fetched, so a full queue costs no request.
  EXPECT_EQ(manifest_requests(), 0u);
  EXPECT_TRUE(uploads_.empty());
  EXPECT_TRUE(downloads_.empty());
}

TEST_F(TransferRetryTest, RetryAllCountsTheRequeuedAndKeepsTheFirstError) {
  LogCapture log;
  // Most recently updated first: c, b, a.
  PersistedTransfer a = failed_row("a", TransferKind::Download);  // no download id
  a.updated_at = "2030-01-01T00:00:01+00:00";
  PersistedTransfer b = failed_row("b", TransferKind::Upload);
  b.updated_at = "2030-01-01T00:00:02+00:00";
  PersistedTransfer c = failed_row("c", TransferKind::Download);
  c.remote_id = "dl-1";
  c.media_id = "m-gone";
  c.updated_at = "2030-01-01T00:00:03+00:00";
  PersistedTransfer done = failed_row("done", TransferKind::Upload);
  done.state = PersistedTransferState::Completed;
  for (auto* row : {&a, &b, &c, &done}) *row = seed(*row);
  script_manifest({plan_file("m1", "clip.mov")});

  auto count = manager_->retry_all(transfer::is_retry_candidate, hooks());
  ASSERT_TRUE(count) << count.error().display();
  // Two of the three fail, yet the call succeeds with a count of 1. An error is returned when none
  // could be requeued.
  EXPECT_EQ(*count, 1u);
  EXPECT_EQ(stored("b").state, PersistedTransferState::Queued);
  EXPECT_EQ(stored("a").state, PersistedTransferState::Failed);
  EXPECT_EQ(stored("c").state, PersistedTransferState::Failed);
  EXPECT_EQ(stored("done"), done);
  const auto warnings = log.lines_with("retry_all: requeue failed");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("transfer_id=c"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("download manifest entry missing for media id m-gone"),
            std::string::npos)
      << warnings[0];
  EXPECT_NE(warnings[1].find("transfer_id=a"), std::string::npos) << warnings[1];

  // Only failures left: the first one tried (the most recently updated, which the failures just
  // written decide) is the answer.
  auto listed = store_->list_transfers();
  ASSERT_TRUE(listed);
  std::string first;
  for (const PersistedTransfer& row : *listed) {
    if (transfer::is_retry_candidate(row)) {
      first = row.id;
      break;
    }
  }
  script_manifest({plan_file("m1", "clip.mov")});
  auto failed = manager_->retry_all(transfer::is_retry_candidate, hooks());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(),
            first == "c" ? "state error: download manifest entry missing for media id m-gone"
                         : "state error: cannot retry download without download_id");

  // With no candidate there is nothing to fail, so the answer is a count of zero and not an error.
  auto none = manager_->retry_all([](const PersistedTransfer&) { return false; }, hooks());
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
}

// A job parked on its stop token, standing for one still waiting in the circuit guard.
class ParkedJob {
 public:
  // Submits the job and returns once its body is running, or after 10 s. The body uses this
  // object's members, so the job must have ended before the object is destroyed.
  ParkedJob(const transfer::TransferManager& manager, const std::string& id) {
    auto slot = manager.reserve_queue_slots(1);
    EXPECT_TRUE(slot);
    manager.submit_job(id, TransferKind::Upload, std::move(slot->front()),
                       [this](transfer::JobContext& job) {
                         std::unique_lock lock(mutex_);
                         running_ = true;
                         cv_.notify_all();
                         std::stop_token stop = job.stop_token();
                         // The predicate is never true, so the wait ends when a stop is requested.
                         // It releases the mutex while waiting, which lets running() take it.
                         cv_.wait(lock, stop, [] { return false; });
                       });
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(10), [this] { return running_; });
  }
  // False means that the constructor's wait ran out, so tests assert this before relying on the
  // job.
  bool running() {
    std::lock_guard lock(mutex_);
    return running_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any cv_;
  bool running_ = false;
};

// Polls in real time for at most 10 s, for conditions that another thread brings about without
// signalling.
bool wait_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST_F(TransferRetryTest, RetryAllOverSeveralRunsRequeuesInTheStoresOrderAndSkipsLiveJobs) {
  // Enough for every stage to hold a run at once.
  constexpr std::size_t kRows = 2 * transfer::kRetryRunRows + 3;
  const std::vector<PersistedTransfer> rows = failed_uploads(kRows);
  ASSERT_TRUE(store_->save_transfers(rows).has_value());
  // The oldest row is in the last run; its job is still alive.
  const PersistedTransfer& live = rows.front();
  ParkedJob job(*manager_, live.id);
  ASSERT_TRUE(job.running());

  auto count = manager_->retry_all(transfer::is_retry_candidate, hooks());
  ASSERT_TRUE(count) << count.error().display();
  // The live transfer is passed over and is neither counted nor reported as an error.
  EXPECT_EQ(*count, kRows - 1);
  ASSERT_EQ(uploads_.size(), kRows - 1);
  for (std::size_t k = 0; k < uploads_.size(); ++k) {
    // rows is oldest first and the store lists newest first, so start number k belongs to the row
    // k places from the end.
    EXPECT_EQ(uploads_[k].row.id, rows[kRows - 1 - k].id);  // newest first
    EXPECT_EQ(stored(uploads_[k].row.id).state, PersistedTransferState::Queued);
  }
  EXPECT_EQ(stored(live.id).state, PersistedTransferState::Failed);
  // kRows slots are in use: kRows - 1 by the recorded uploads and one by the parked job.
  EXPECT_EQ(manager_->queue_slots_available(), kQueueSlotCapacity - kRows);
  // The parked job waits for a stop and nothing else. It is cancelled and waited for here because
  // its body refers to the local object above.
  manager_->signal_cancel(live.id);
  ASSERT_TRUE(wait_until([&] { return manager_->live_jobs(live.id) == 0; }));
}

TEST_F(TransferRetryTest, AClaimFailingMidwayFailsItsRunAloneAndGivesItsPlacesBack) {
  constexpr std::size_t kRows = 2 * transfer::kRetryRunRows;
  const std::vector<PersistedTransfer> rows = failed_uploads(kRows);
  ASSERT_TRUE(store_->save_transfers(rows).has_value());
  std::set<std::string> refused;
  int claims = 0;
  hooked_store_->fail_claims =
      [&](std::span<const PersistedTransfer> batch) -> std::optional<CoreError> {
    // Lets the first claim through and fails the second, so there are rows both before and after
    // the failing run.
    if (++claims != 2) return std::nullopt;
    // Records which rows were in the refused batch instead of assuming the size of a run.
    for (const PersistedTransfer& row : batch) refused.insert(row.id);
    return CoreError::state("claim transfer retries commit failed: disk I/O error");
  };
  LogCapture log;

  auto count = manager_->retry_all(transfer::is_retry_candidate, hooks());
  ASSERT_TRUE(count) << count.error().display();
  // At least three claims means that a run was still claimed after the one that failed.
  ASSERT_GE(claims, 3);
  ASSERT_FALSE(refused.empty());
  EXPECT_EQ(*count, kRows - refused.size());
  // The runs before and after it started, in the store's order; its own rows are as they were.
  ASSERT_EQ(uploads_.size(), kRows - refused.size());
  std::size_t started = 0;
  // Walks from the newest row down to index 0. The test comes before the decrement, so the
  // unsigned counter does not wrap inside the body.
  for (std::size_t i = kRows; i-- > 0;) {
    const std::string& id = rows[i].id;
    if (refused.contains(id)) {
      EXPECT_EQ(stored(id).state, PersistedTransferState::Failed) << id;
    } else {
      EXPECT_EQ(uploads_[started++].row.id, id);
    }
  }
  const auto warnings = log.lines_with("retry_all: requeue failed");
  // A refused claim is reported once for each of its rows, not once for the run.
  ASSERT_EQ(warnings.size(), refused.size());
  EXPECT_NE(warnings.front().find("disk I/O error"), std::string::npos) << warnings.front();
  EXPECT_EQ(manager_->queue_slots_available(), kQueueSlotCapacity - uploads_.size());

  // Their places went back with their slots: the next retry takes every one of them.
  hooked_store_->fail_claims = nullptr;
  auto again = manager_->retry_all(transfer::is_retry_candidate, hooks());
  ASSERT_TRUE(again) << again.error().display();
  // A place still held from the failed claim would make its row look live and be skipped, which
  // would lower this count.
  EXPECT_EQ(*again, refused.size());
}

TEST_F(TransferRetryTest, RetryRacingALiveJobStartsNoSecondJob) {
  PersistedTransfer row = failed_row("up-1", TransferKind::Upload);
  row.state = PersistedTransferState::Paused;
  row.error = "circuit open";
  row = seed(row);
  // The row alone qualifies for a retry, so what stops the first one below is the live job. This
  // is the moment when the circuit has paused a row but its job has not left yet.
  ASSERT_TRUE(transfer::is_retry_candidate(row));
  auto job = std::make_unique<ParkedJob>(*manager_, "up-1");
  ASSERT_TRUE(job->running());

  auto result = retry(row);
  ASSERT_TRUE(result) << result.error().display();
  // A live job is answered with false instead of an error, and the row keeps its paused state and
  // its text.
  EXPECT_FALSE(*result);
  EXPECT_EQ(stored("up-1"), row);
  EXPECT_TRUE(uploads_.empty());
  EXPECT_EQ(manager_->live_jobs("up-1"), 1u);
  EXPECT_EQ(manager_->queue_slots_available(), kQueueSlotCapacity - 1);  // the parked job's

  // Once the old job has gone, the same row is retried.
  manager_->signal_cancel("up-1");
  ASSERT_TRUE(wait_until([&] { return manager_->live_jobs("up-1") == 0; }));
  // Destroyed after the job has left, since the job's body uses its mutex and condition variable.
  job.reset();
  EXPECT_TRUE(requeued(retry(row)));
  EXPECT_EQ(uploads_.size(), 1u);
}

TEST_F(TransferRetryTest, ConcurrentRetriesOfOneTransferStartExactlyOneJob) {
  PersistedTransfer row = seed(failed_row("up-1", TransferKind::Upload));
  constexpr int kRacers = 8;
  std::atomic<int> ready{0};
  // Sized in advance, so each thread writes its own element and the vector is not resized while
  // they run.
  std::vector<Result<bool>> results(kRacers, Result<bool>(false));
  {
    // The inner scope joins the threads at its end, so the results are complete and can be read
    // below without a lock.
    std::vector<std::jthread> racers;
    for (int i = 0; i < kRacers; ++i) {
      racers.emplace_back([&, i] {
        // Each thread counts itself in and then waits for the rest, so that the eight retries
        // start as close together as possible.
        ready.fetch_add(1);
        while (ready.load() < kRacers) std::this_thread::yield();
        results[i] = retry(row);
      });
    }
  }
  int started = 0;
  for (const auto& result : results) {
    ASSERT_TRUE(result) << result.error().display();
    // The seven that lose must answer false without an error. The sum is then the number of jobs
    // started.
    started += *result ? 1 : 0;
  }
  EXPECT_EQ(started, 1);
  EXPECT_EQ(uploads_.size(), 1u);
  EXPECT_EQ(manager_->queue_slots_available(), kQueueSlotCapacity - 1);
}

TEST_F(TransferRetryTest, CancellationBetweenTheClaimAndTheFreshControlIsNotLost) {
  PersistedTransfer row = failed_row("dl-row", TransferKind::Download);
  row.remote_id = "dl-1";
  row.media_id = "m1";
  row = seed(row);
  script_manifest({plan_file("m1", "clip.mov")});
  // Empty until the hook has run, which tells a cancel that failed from one that was never made.
  std::optional<Result<void>> cancelled;
  // Runs once the claim has made the row queued. Setting a fresh control after this point without
  // looking would wipe out the cancelled flag.
  hooked_store_->after_claim = [&](std::string_view id) {
    cancelled = manager_->cancel_transfer(id);
  };

  auto result = retry(row);
  // Checks that the retry gave no error and leaves its true or false answer open. What counts is
  // that the cancel stands and no job was started.
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_TRUE(cancelled.has_value());
  ASSERT_TRUE(cancelled->has_value()) << cancelled->error().display();
  EXPECT_EQ(stored("dl-row").state, PersistedTransferState::Cancelled);
  auto control = manager_->control_for("dl-row");
  ASSERT_TRUE(control);
  EXPECT_TRUE(control->cancelled);
  EXPECT_TRUE(downloads_.empty()) << "a job was started for the cancelled row";
  // The retry had already reserved a slot, and it must give it back when the cancel stops it from
  // starting.
  EXPECT_EQ(manager_->queue_slots_available(), kQueueSlotCapacity);
}

// A pause that reaches a row once the claim has made it queued again ("Pause all" just after
// "Retry failed") is the user's last word: the start keeps it.
TEST_F(TransferRetryTest, APauseBetweenTheClaimAndTheStartIsKept) {
  // Enough rows to go past the first run, so that the pauses can fall in a later one.
  const std::vector<PersistedTransfer> rows = failed_uploads(600);
  ASSERT_TRUE(store_->save_transfers(rows).has_value());
  std::set<std::string> paused;
  std::size_t claims = 0;
  hooked_store_->after_claim = [&](std::string_view id) {
    // Five rows of the second run.
    if (++claims > transfer::kFirstRetryRun && paused.size() < 5) {
      ASSERT_TRUE(manager_->pause_transfer(id));
      paused.insert(std::string(id));
    }
  };

  auto count = manager_->retry_all(transfer::is_retry_candidate, hooks());
  ASSERT_TRUE(count) << count.error().display();
  // A paused row is still requeued and counted: its job starts and then finds the pause in its
  // control.
  EXPECT_EQ(*count, rows.size());
  ASSERT_EQ(paused.size(), 5u);
  for (const PersistedTransfer& row : rows) {
    auto control = manager_->control_for(row.id);
    ASSERT_TRUE(control);
    // Checked for each row in both directions, so a pause that is lost and one that spreads to
    // other rows both show up.
    EXPECT_EQ(control->paused, paused.contains(row.id)) << row.id;
    EXPECT_FALSE(control->cancelled);
  }
}

// A start that throws on the starting helper (here the job starter) ends the run's claimed rows
// that got no job as failed with the exception's text, so that the next "Retry failed" takes them;
// nothing escapes retry_all.
TEST_F(TransferRetryTest, AStartThatThrowsFailsTheClaimedRowsItLeftWithoutAJob) {
  const std::vector<PersistedTransfer> rows = failed_uploads(3);
  ASSERT_TRUE(store_->save_transfers(rows).has_value());
  transfer::RetryHooks throwing = hooks();
  int starts = 0;
  // The capture copies the recording hook before the assignment replaces it. Calling
  // throwing.start_upload from inside would call this lambda again.
  throwing.start_upload = [&, start = throwing.start_upload](
                              const transfer::TransferManager& manager, PersistedTransfer row,
                              std::optional<std::string> folder, transfer::QueueSlotPermit slot) {
    // The first start is recorded, the second throws, and the third row gets no start of its own
    // although its claim was already stored.
    if (++starts == 2) throw std::runtime_error("no room for another job");
    start(manager, std::move(row), std::move(folder), std::move(slot));
  };

  // Declared outside so that the assignment can sit inside the no-throw check. Zero is a
  // placeholder.
  Result<std::size_t> count = std::size_t{0};
  ASSERT_NO_THROW(count = manager_->retry_all(transfer::is_retry_candidate, throwing));
  ASSERT_TRUE(count) << count.error().display();
  EXPECT_EQ(*count, 1u);
  ASSERT_EQ(uploads_.size(), 1u);
  const std::string text = "state error: task panicked: no room for another job";
  for (const PersistedTransfer& row : rows) {
    const PersistedTransfer now = stored(row.id);
    if (row.id == uploads_[0].row.id) {
      EXPECT_EQ(now.state, PersistedTransferState::Queued);
      continue;
    }
    // Left as queued, these rows would have no job to move them and would not be candidates for
    // another retry.
    EXPECT_EQ(now.state, PersistedTransferState::Failed) << row.id;
    EXPECT_EQ(now.error, text);
    EXPECT_TRUE(transfer::is_retry_candidate(now));
    EXPECT_EQ(manager_->live_jobs(row.id), 0u);
  }
  // Just the recorded upload keeps its slot. Those reserved for the two rows without a job are
  // free again.
  EXPECT_EQ(manager_->queue_slots_available(), kQueueSlotCapacity - 1);
}

// "Retry failed" over rows it cannot requeue: each row then holds the retry's own reason, in its
// error and its error history, instead of the one it failed with before; a row the circuit paused
// becomes failed with it, so that the next retry still reaches it.
TEST_F(TransferRetryTest, ARequeueThatFailsWritesItsOwnReasonToTheRow) {
  // Two rows that fail for different reasons, one before any request and one after reading the
  // manifest, and that start from different states, failed and paused.
  PersistedTransfer closed = failed_row("closed", TransferKind::Download);  // no download id
  closed.error = "The app closed before this transfer finished. Retry to resume it.";
  closed.updated_at = "2030-01-01T00:00:02+00:00";
  PersistedTransfer circuit = failed_row("circuit", TransferKind::Download);
  circuit.remote_id = "dl-1";
  circuit.media_id = "m-gone";
  circuit.state = PersistedTransferState::Paused;
  circuit.error = "circuit open";
  circuit.updated_at = "2030-01-01T00:00:01+00:00";
  closed = seed(closed);
  circuit = seed(circuit);
  script_manifest({plan_file("m1", "clip.mov")});

  auto count = manager_->retry_all(transfer::is_retry_candidate, hooks());
  // Neither row was requeued, so the call returns an error instead of a count.
  ASSERT_FALSE(count);
  const struct {
    std::string id;
    std::string kind;
    std::string text;
  } cases[] = {
      {"closed", "state", "state error: cannot retry download without download_id"},
      {"circuit", "state", "state error: download manifest entry missing for media id m-gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const PersistedTransfer now = stored(c.id);
    EXPECT_EQ(now.state, PersistedTransferState::Failed);
    // The old texts, about the closed app and the open circuit, are replaced, so the row shows why
    // the latest retry did not work.
    EXPECT_EQ(now.error, c.text);
    EXPECT_TRUE(transfer::is_retry_candidate(now));
    auto history = store_->errors_for_transfer(c.id);
    ASSERT_TRUE(history);
    // Checked with an assertion because back() on an empty list is undefined.
    ASSERT_FALSE(history->empty());
    EXPECT_EQ(history->back().error_kind, c.kind);
    EXPECT_EQ(history->back().message, c.text);
    // The record takes the row's count of 8 from its earlier attempts. A refused requeue is not
    // counted as a ninth, and the count is not reset.
    EXPECT_EQ(history->back().attempt, 8u);
  }
  EXPECT_TRUE(uploads_.empty());
  EXPECT_TRUE(downloads_.empty());
}

}  // namespace
}  // namespace lanternwick::testing

// The download job's life around a scripted data path: the scheduler slot, the attempt loop, the
// guards, and what it leaves in the store and the manager's permits.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/net/network_state.h"
#include "core/transfer/download/download_job.h"
#include "core/transfer/queue/partial_download_path.h"
#include "tests/support/log_capture.h"
#include "tests/transfer/download_job_fixture.h"

namespace lanternwick::transfer {
namespace {

using testing::DownloadJobFixture;

// Runs the job logic with a scripted attempt in place of the data path, on a clock that moves only
// when the test advances it. Each test starts with one ten-byte file, "m1", planned and saved as
// row "t1".
class DownloadJobTest : public DownloadJobFixture {
 protected:
  TransferManagerOptions manager_options() override {
    auto options = DownloadJobFixture::manager_options();
    // The base SetUp calls this through make_manager, after construction, so the override is in
    // effect and clock_ is already set.
    options.clock = clock_;
    return options;
  }

  void SetUp() override {
    DownloadJobFixture::SetUp();
    add_media("m1", std::string(10, 'a'));
    plan_ = plan({"m1"});
    // The row and each job index files[0], so a plan without its one file must stop the test here.
    ASSERT_EQ(plan_.manifest.files.size(), 1u);
    row_ = save_row("t1", plan_, plan_.manifest.files[0], 10);
  }

  DownloadJob job() const {
    return DownloadJob{row_.id, plan_.download_id, "m1", plan_.manifest.files[0], row_.local_path,
                       10};
  }

  // Queues the job as production code would, with a reserved queue slot that travels with it. The
  // attempt runs on the manager's side while the test goes on, and the scripts capture test locals
  // by reference, so a test has to wait for the job to be gone before it returns.
  void submit(const DownloadAttemptStep& attempt) {
    auto permits = manager_->reserve_queue_slots(1);
    ASSERT_TRUE(permits.has_value());
    manager_->submit_job(row_.id, state::TransferKind::Download, std::move(permits->front()),
                         [job = job(), attempt](JobContext& context) mutable {
                           // Moving the captured job out is why the lambda is mutable. The job is
                           // used up by this single run.
                           detail::run_download_job(context, std::move(job), attempt);
                         });
  }

  bool eventually_state(state::PersistedTransferState wanted) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls the store and not the manager, so it sees a state only once it has been saved.
    while (row(row_.id).state != wanted) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // Shared with the manager through its options, so a test can count the sleepers and advance the
  // time that the job waits on.
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  api::CreateDownloadResponse plan_;
  state::PersistedTransfer row_;
};

// Covers the whole retry budget: each attempt fails with an error worth retrying, and the job
// gives up by itself after the eighth.
TEST_F(DownloadJobTest, ARetryableErrorOnEveryAttemptMakesEightAttempts) {
  lanternwick::testing::LogCapture logs;
  std::atomic<int> attempts{0};
  submit([&](const api::DownloadManifestFile&) -> Result<void> {
    ++attempts;
    return fail(CoreError::network("connection reset"));
  });
  // Every backoff is at most 30 s: let each one pass as soon as the job sleeps.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (manager_->live_jobs(row_.id) != 0 && std::chrono::steady_clock::now() < until) {
    // 31 s exceeds the longest backoff, so one step wakes the job whatever delay was drawn. Time
    // moves only while something sleeps, because a step taken before the job sleeps would not
    // shorten its next wait.
    if (clock_->sleepers() > 0) clock_->advance(std::chrono::seconds(31));
    std::this_thread::yield();
  }
  ASSERT_TRUE(wait_job_gone(row_.id));
  EXPECT_EQ(attempts.load(), 8);
  // Eight failures but seven retries: nothing is scheduled after the last one.
  EXPECT_EQ(logs.lines_with("scheduling retry").size(), 7u);
  EXPECT_EQ(logs.lines_with("transfer attempt failed").size(), 8u);
  const auto stored = row(row_.id);
  EXPECT_EQ(stored.state, state::PersistedTransferState::Failed);
  EXPECT_EQ(stored.attempts, 8u);
  EXPECT_EQ(stored.error, "network error: connection reset");
  auto records = store_->errors_for_transfer(row_.id);
  ASSERT_TRUE(records.has_value());
  // Each failed attempt leaves its own error record, while the row keeps only the latest text.
  EXPECT_EQ(records->size(), 8u);
  EXPECT_EQ(manager_->queue_slots_available(), kQueueSlotCapacity);
}

// A long pause can outlast the server's patience with an idle connection: the reconnect after
// the resume is the pause's doing, not a failed attempt, however often the user pauses.
TEST_F(DownloadJobTest, AReconnectAfterAResumeIsNoFailedAttempt) {
  // The script fails nine times and succeeds on the tenth call. With a budget of eight attempts,
  // the tenth call is reached only if failures after a resume are not counted.
  std::atomic<int> calls{0};
  submit([&](const api::DownloadManifestFile&) -> Result<void> {
    if (++calls <= 9) {  // more long pauses than the attempt budget
      // Pause and resume both happen inside the attempt, so when the job judges the error it finds
      // a resume that came after the attempt began.
      EXPECT_TRUE(manager_->pause_transfer(row_.id).has_value());
      EXPECT_TRUE(manager_->resume_transfer(row_.id).has_value());
      return fail(CoreError::network("download ended early at 5 of 10 bytes"));
    }
    return {};
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (manager_->live_jobs(row_.id) != 0 && std::chrono::steady_clock::now() < until) {
    if (clock_->sleepers() > 0) clock_->advance(std::chrono::seconds(31));
    std::this_thread::yield();
  }
  ASSERT_TRUE(wait_job_gone(row_.id));
  EXPECT_EQ(calls.load(), 10);
  const auto stored = row(row_.id);
  // The scripted attempt does not write the row itself, so the test only rules out the failed
  // state and leaves the final one open.
  EXPECT_NE(stored.state, state::PersistedTransferState::Failed);
  EXPECT_EQ(stored.attempts, 0u);
  auto records = store_->errors_for_transfer(row_.id);
  ASSERT_TRUE(records.has_value());
  EXPECT_TRUE(records->empty());
}

// A resume frees only what another attempt could cure: a final error stays final.
TEST_F(DownloadJobTest, AFinalErrorAfterAResumeStillEndsTheJob) {
  // A second call would succeed, so a wrongly granted retry shows up as two calls and not as a
  // hang.
  std::atomic<int> calls{0};
  submit([&](const api::DownloadManifestFile&) -> Result<void> {
    if (++calls == 1) {
      EXPECT_TRUE(manager_->pause_transfer(row_.id).has_value());
      EXPECT_TRUE(manager_->resume_transfer(row_.id).has_value());
      return fail(CoreError::invalid_input("download destination already exists: x"));
    }
    return {};
  });
  ASSERT_TRUE(wait_job_gone(row_.id));
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(row(row_.id).attempts, 1u);
}

// The first call's refusal leads to a renewal and a new call that costs no attempt. The second
// call's error ends the job, so two calls leave one counted attempt.
TEST_F(DownloadJobTest, AFatalErrorEndsAfterOneAttemptAndAnExpiredUrlIsNotAnAttempt) {
  std::atomic<int> calls{0};
  submit([&](const api::DownloadManifestFile&) -> Result<void> {
    // A refusal cured by a renewal, then a fatal error.
    if (++calls == 1) return fail(CoreError::forbidden());
    return fail(CoreError::invalid_input("bad range"));
  });
  // The job must be asleep before the clock moves. Advancing first would leave it waiting for a
  // step that never comes.
  clock_->wait_for_sleepers(1);  // the pause before the renewal
  // One millisecond is ample, since the fixture sets the renewal backoff step to one microsecond.
  clock_->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(wait_job_gone(row_.id));
  EXPECT_EQ(calls.load(), 2);
  const auto stored = row(row_.id);
  EXPECT_EQ(stored.state, state::PersistedTransferState::Failed);
  EXPECT_EQ(stored.attempts, 1u);
  EXPECT_EQ(stored.error, "invalid input: bad range");
  EXPECT_EQ(requests_to("POST", "/renew"), 1u);
}

TEST_F(DownloadJobTest, SuccessFreesTheSchedulerAndQueueSlots) {
  std::atomic<int> calls{0};
  submit([&](const api::DownloadManifestFile& entry) -> Result<void> {
    // Checked from inside the attempt, the only point where the scheduler slot is sure to be held.
    // EXPECT is used because ASSERT returns void and would not compile in a lambda that returns a
    // result.
    EXPECT_EQ(manager_->download_gate().active(), 1u);
    EXPECT_EQ(entry.media_id, "m1");
    ++calls;
    return {};
  });
  ASSERT_TRUE(wait_job_gone(row_.id));
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(manager_->download_gate().active(), 0u);
  EXPECT_EQ(manager_->queue_slots_available(), kQueueSlotCapacity);
  EXPECT_EQ(row(row_.id).attempts, 0u);
}

TEST_F(DownloadJobTest, CancelledBeforeItsSlotTheJobLeavesThePartFileAlone) {
  const auto part = partial_download_path(row_.local_path, row_.id);
  std::ofstream(part) << "partial";
  TransferControl cancelled;
  cancelled.cancelled = true;
  // Set before the job is submitted, so the job finds the cancellation at its first look and there
  // is no race with the attempt.
  ASSERT_TRUE(manager_->set_control(row_.id, cancelled).has_value());
  std::atomic<int> calls{0};
  submit([&](const api::DownloadManifestFile&) -> Result<void> {
    ++calls;
    return {};
  });
  ASSERT_TRUE(wait_job_gone(row_.id));
  EXPECT_EQ(calls.load(), 0);
  // The test set only the control. It is the job that brings the stored row to the cancelled
  // state.
  EXPECT_EQ(row(row_.id).state, state::PersistedTransferState::Cancelled);
  // This job never got as far as an attempt, so it does not touch the partial data. The next test
  // shows the other side, where a job cancelled while it waits offline removes the file.
  EXPECT_TRUE(std::filesystem::exists(part));
  EXPECT_EQ(manager_->queue_slots_available(), kQueueSlotCapacity);
}

TEST_F(DownloadJobTest, AGuardErrorIsNoAttemptFailureButStillEndsThroughThePartialRules) {
  const auto part = partial_download_path(row_.local_path, row_.id);
  std::ofstream(part) << "partial";
  // Taken offline before the job is submitted, so the job is held at the network guard and the
  // script never runs.
  net::set_network_state(network_, net::NetworkState::kOffline);
  std::atomic<int> calls{0};
  submit([&](const api::DownloadManifestFile&) -> Result<void> {
    ++calls;
    return {};
  });
  // The job shows its wait for the network as a paused row. Seeing that state proves that the job
  // has reached the guard, so the cancellation below meets a waiting job and not a queued one.
  ASSERT_TRUE(eventually_state(state::PersistedTransferState::Paused));
  TransferControl cancelled;
  cancelled.cancelled = true;
  // As the cancellation does it: the control, the row, then the job's stop.
  ASSERT_TRUE(manager_->set_control(row_.id, cancelled).has_value());
  ASSERT_TRUE(manager_->set_state(row_.id, state::PersistedTransferState::Cancelled).has_value());
  manager_->signal_cancel(row_.id);
  ASSERT_TRUE(wait_job_gone(row_.id));
  EXPECT_EQ(calls.load(), 0);
  const auto stored = row(row_.id);
  EXPECT_EQ(stored.state, state::PersistedTransferState::Cancelled);
  EXPECT_EQ(stored.attempts, 0u);
  // The one record is the cleanup's: the cancellation removed the part file.
  EXPECT_FALSE(std::filesystem::exists(part));
  auto records = store_->errors_for_transfer(row_.id);
  ASSERT_TRUE(records.has_value());
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ(records->front().error_kind, "part_cleanup");
}

// Each row gives an error that ends the job and tells whether the partial data survives it.
// Nothing advances the fake clock, so an error that led to a backoff would make the wait time out.
TEST_F(DownloadJobTest, APartFileIsKeptForARetryOrRemovedWhenItCannotBeTrusted) {
  struct Row {
    CoreError error;
    bool kept;
  };
  const std::vector<Row> rows = {
      {CoreError::server(404, "gone"), true},
      {CoreError::checksum_mismatch("sha256 mismatch"), false},
      {CoreError::disk_full("write part file failed: No space left on device"), false},
  };
  for (const auto& r : rows) {
    const auto part = partial_download_path(row_.local_path, row_.id);
    std::ofstream(part) << "partial";
    // row_ is the copy saved at set-up, so saving it again wipes the error and attempt count that
    // the previous round left under the same id.
    auto fresh = row_;
    fresh.state = state::PersistedTransferState::Queued;
    ASSERT_TRUE(store_->save_transfer(fresh).has_value());
    submit([&](const api::DownloadManifestFile&) -> Result<void> { return fail(r.error); });
    ASSERT_TRUE(wait_job_gone(row_.id));
    EXPECT_EQ(std::filesystem::exists(part), r.kept) << r.error.display();
    EXPECT_EQ(row(row_.id).error, r.error.display());
    // Drops a kept file so that the next round starts from its own. When the job has already
    // removed the file, this does nothing.
    std::filesystem::remove(part);
  }
}

}  // namespace
}  // namespace lanternwick::transfer

namespace lanternwick::transfer {
namespace {

// The real data path against the fake's object storage.
class DownloadJobEndToEndTest : public DownloadJobFixture {
 protected:
  // Goes through the production entry point, with the real download code and without a fake clock.
  // Renewal waits stay short because of the fixture's timings.
  void spawn(const state::PersistedTransfer& row, const api::CreateDownloadResponse& plan,
             const api::DownloadManifestFile& file) {
    auto permits = manager_->reserve_queue_slots(1);
    ASSERT_TRUE(permits.has_value());
    spawn_download_job(
        *manager_,
        DownloadJob{row.id, plan.download_id, file.media_id, file, row.local_path, row.total_bytes},
        std::move(permits->front()));
  }

  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, so a missing download fails the
    // comparison with its expected content.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

TEST_F(DownloadJobEndToEndTest, ExpiredUrlsOfTwoJobsAreRenewedOnceAndBothFilesArrive) {
  const std::string first(300000, 'x');
  const std::string second(200000, 'y');
  add_media("m1", first);
  add_media("m2", second);
  const auto plan = this->plan({"m1", "m2"});
  ASSERT_EQ(plan.manifest.files.size(), 2u);
  const auto a = save_row("t1", plan, plan.manifest.files[0], first.size());
  const auto b = save_row("t2", plan, plan.manifest.files[1], second.size());
  // Has to come after the plan and before the jobs start: both rows then hold URLs that were
  // signed but are no longer accepted.
  fake_.expire_signed_urls();

  spawn(a, plan, plan.manifest.files[0]);
  spawn(b, plan, plan.manifest.files[1]);
  ASSERT_TRUE(wait_job_gone("t1"));
  ASSERT_TRUE(wait_job_gone("t2"));
  for (const auto& [id, bytes] : {std::pair{a, first}, std::pair{b, second}}) {
    const auto stored = row(id.id);
    EXPECT_EQ(stored.state, state::PersistedTransferState::Completed) << stored.error.value_or("");
    EXPECT_EQ(stored.attempts, 0u) << "a renewal is not an attempt";
    // Compared as a boolean so that a mismatch does not print hundreds of thousands of bytes.
    EXPECT_TRUE(read(id.local_path) == bytes);
  }
  // Both files belong to one download id, so the job that is refused second has to use the URLs
  // from the first job's renewal and not ask again.
  EXPECT_EQ(requests_to("POST", "/renew"), 1u);
}

// The first 403 is taken for an expired URL and leads to a renewal. A 403 on the renewed URL
// cannot be explained that way, so it counts as the one failed attempt and no second renewal is
// made.
TEST_F(DownloadJobEndToEndTest, AUrlStillRefusedAfterItsRenewalFailsTheTransfer) {
  add_media("m1", std::string(1000, 'z'));
  const auto plan = this->plan({"m1"});
  const auto a = save_row("t1", plan, plan.manifest.files[0], 1000);
  // Every GET is refused, the renewed URL's too.
  lanternwick::testing::FakeMediaFault refused;
  refused.status = 403;
  fake_.fault_media_get("m1", refused, 5);
  spawn(a, plan, plan.manifest.files[0]);
  ASSERT_TRUE(wait_job_gone("t1"));
  const auto stored = row("t1");
  EXPECT_EQ(stored.state, state::PersistedTransferState::Failed);
  EXPECT_EQ(stored.attempts, 1u) << "the refusal is fatal";
  EXPECT_EQ(requests_to("POST", "/renew"), 1u);
}

}  // namespace
}  // namespace lanternwick::transfer

// Clearing finished transfers on request, and 30-day retention.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/transfer/queue/clearing.h"
#include "tests/support/log_capture.h"
#include "tests/transfer/cleanup_fixture.h"

namespace lanternwick::transfer {
namespace {

namespace stdfs = std::filesystem;
using lanternwick::testing::LogCapture;
using state::PersistedTransferState;
using state::TransferKind;
using std::chrono::hours;

// Each test saves transfer rows, jobs and side files through the fixture, runs clear_completed()
// or apply_retention(), then compares what is left in the store and on disk. Rows get their age
// from a negative offset handed to time_text. The two retry tests set hooks on hooked_store_ that
// claim the row through store_ while a removal is under way, which makes the race happen at a
// fixed point on one thread. What they check is that a row, its part file and its manifest stay or
// go together.
constexpr auto kDay = hours(24);

class ClearingTest : public CleanupTest {
 protected:
  // "f1": a failed download past the retention age, with its job, part file and manifest.
  state::PersistedTransfer save_old_failed_download() {
    // Failed and 31 days old, the row qualifies for both clear_completed() and apply_retention(),
    // so the retry tests can run the same row through either one.
    auto row = save("f1", TransferKind::Download, PersistedTransferState::Failed, "job",
                    time_text(-31 * kDay));
    save_job("job");
    write_side_files(row);
    return row;
  }
};

TEST_F(ClearingTest, ClearRemovesTerminalTransfersAndTheJobsNoLongerNamed) {
  save_job("done");
  save_job("live");
  // "done" is named by terminal rows only and must go. "live" is shared by the completed c3 and
  // the running r1, so it must outlive c3.
  std::vector<state::PersistedTransfer> rows = {
      save("c1", TransferKind::Download, PersistedTransferState::Completed, "done"),
      save("c2", TransferKind::Upload, PersistedTransferState::Completed, "done"),
      save("f1", TransferKind::Download, PersistedTransferState::Failed, "done"),
      save("c3", TransferKind::Download, PersistedTransferState::Completed, "live"),
      save("r1", TransferKind::Download, PersistedTransferState::Running, "live"),
  };
  for (const auto& row : rows) {
    if (row.kind == TransferKind::Download) write_side_files(row);
    // A paused control is the marker for the later check: once a row is removed, control_for()
    // must answer an unpaused one for its id.
    ASSERT_TRUE(manager().set_control(
        row.id, TransferControl{.bandwidth_limit_bps = std::nullopt, .paused = true}));
    manager().record_partial_cleanup(row.id, "part_cleanup", "earlier history");
  }

  auto cleared = manager().clear_completed();
  ASSERT_TRUE(cleared) << cleared.error().display();
  // The count is of transfers, not jobs: c1, c2, f1 and c3.
  EXPECT_EQ(*cleared, 4u);

  EXPECT_EQ(transfer_ids(), std::vector<std::string>{"r1"});
  EXPECT_EQ(job_ids(), std::vector<std::string>{"live"});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    const bool kept = row.id == "r1";
    EXPECT_EQ(manager().control_for(row.id)->paused, kept);
    if (row.kind == TransferKind::Download) {
      EXPECT_EQ(stdfs::exists(part_of(row)), kept);
      EXPECT_EQ(stdfs::exists(manifest_of(row)), kept);
    }
    if (!kept) {
      EXPECT_TRUE(errors(row.id).empty());  // the histories went with the row
    }
  }
  EXPECT_EQ(errors("r1").size(), 1u);

  // Nothing terminal left: nothing to do.
  EXPECT_EQ(manager().clear_completed().value_or(99), 0u);
}

TEST_F(ClearingTest, RetentionDropsTerminalTransfersOlderThanThirtyDays) {
  save_job("old");
  save_job("recent");
  const auto old_row = save("old-done", TransferKind::Download, PersistedTransferState::Completed,
                            "old", time_text(-31 * kDay));
  write_side_files(old_row);
  // One day inside the limit, so both this row and its job "recent" must stay.
  save("recent-done", TransferKind::Download, PersistedTransferState::Completed, "recent",
       time_text(-29 * kDay));
  // Not terminal: never touched, however old.
  save("old-running", TransferKind::Download, PersistedTransferState::Running, std::nullopt,
       time_text(-400 * kDay));
  // Two hours past the limit, written at +05:30: its text reads younger than the limit, its
  // instant is older.
  std::string offset_text = time_text(-30 * kDay - hours(2) + hours(5) + std::chrono::minutes(30));
  // The text is 3.5 hours later than the limit (-2 h + 5.5 h), but read at +05:30 the instant is 2
  // hours before it. Comparing the timestamps as strings would keep this row. The replacement
  // relies on time_text ending in a six-character offset.
  offset_text.replace(offset_text.size() - 6, 6, "+05:30");
  save("old-offset", TransferKind::Upload, PersistedTransferState::Cancelled, std::nullopt,
       offset_text);
  // Failed is terminal, so the unreadable time is all that keeps this row from being considered
  // for removal.
  save("bad-time", TransferKind::Download, PersistedTransferState::Failed, std::nullopt,
       "yesterday");

  // The first run removes old-done and old-offset. The second finds nothing more to remove but
  // meets bad-time again, and the fresh LogCapture counts that run's warning alone.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    LogCapture logs;
    auto removed = manager().apply_retention();
    ASSERT_TRUE(removed) << removed.error().display();
    EXPECT_EQ(*removed, run == 1 ? 2u : 0u);
    const auto warnings = logs.lines_with("retention skipped transfer with invalid timestamp");
    ASSERT_EQ(warnings.size(), 1u);  // at every run
    EXPECT_NE(warnings[0].find("transfer_id=bad-time updated_at=yesterday"), std::string::npos)
        << warnings[0];
  }

  EXPECT_EQ(transfer_ids(), (std::vector<std::string>{"bad-time", "old-running", "recent-done"}));
  EXPECT_EQ(job_ids(), std::vector<std::string>{"recent"});
  EXPECT_FALSE(stdfs::exists(part_of(old_row)));
  EXPECT_FALSE(stdfs::exists(manifest_of(old_row)));
}

TEST_F(ClearingTest, ATransferRetriedAfterTheListingKeepsItsRowPartFileAndControl) {
  for (const bool retention : {false, true}) {
    SCOPED_TRACE(retention ? "retention" : "clear");
    const auto row = save_old_failed_download();
    ASSERT_TRUE(manager().set_control(
        row.id, TransferControl{.bandwidth_limit_bps = std::nullopt, .paused = true}));
    // The retry claims the row between the listing and the removal.
    bool claimed = false;
    hooked_store_->after_list = [this, &claimed] {
      // exchange() returns the old value, so only the first listing makes the claim and later ones
      // pass through.
      if (std::exchange(claimed, true)) return;
      ASSERT_TRUE(store_->claim_transfer_retry("f1").value());
    };
    auto removed = retention ? manager().apply_retention() : manager().clear_completed();
    ASSERT_TRUE(removed) << removed.error().display();
    // The listing still showed the row as Failed, so a removal acting on that listing alone would
    // count 1 here.
    EXPECT_EQ(*removed, 0u);
    EXPECT_EQ(load("f1").state, PersistedTransferState::Queued);
    EXPECT_TRUE(stdfs::exists(part_of(row)));
    EXPECT_TRUE(stdfs::exists(manifest_of(row)));
    EXPECT_TRUE(manager().control_for("f1")->paused);
    EXPECT_EQ(job_ids(), std::vector<std::string>{"job"});
    // The hook holds a reference to this iteration's `claimed` and must be gone before that
    // variable is.
    hooked_store_->after_list = nullptr;
    ASSERT_TRUE(store_->delete_transfer("f1").has_value());
  }
}

TEST_F(ClearingTest, ARetryNeverKeepsARowWhosePartFileWasRemoved) {
  for (const bool retention : {false, true}) {
    SCOPED_TRACE(retention ? "retention" : "clear");
    const auto row = save_old_failed_download();
    // The retry comes in at the first look at the row after the listing, whoever takes it.
    bool claimed = false;
    hooked_store_->after_load = [this, &claimed](std::string_view id) {
      if (id != "f1" || std::exchange(claimed, true)) return;
      // Unlike the test above, this asks only that the call succeeded, not that the claim was won,
      // because the clearing may already have taken the row.
      ASSERT_TRUE(store_->claim_transfer_retry("f1").has_value());
    };
    auto removed = retention ? manager().apply_retention() : manager().clear_completed();
    hooked_store_->after_load = nullptr;
    ASSERT_TRUE(removed) << removed.error().display();
    // Either the clearing won and took both, or the retry won and keeps both.
    const auto ids = transfer_ids();
    const bool kept = std::find(ids.begin(), ids.end(), "f1") != ids.end();
    EXPECT_EQ(*removed, kept ? 0u : 1u);
    // Both files are tied to the row's fate, so a row left without its part file fails here, and
    // so does a part file left without its row.
    EXPECT_EQ(stdfs::exists(part_of(row)), kept);
    EXPECT_EQ(stdfs::exists(manifest_of(row)), kept);
    if (kept) {
      ASSERT_TRUE(store_->delete_transfer("f1").has_value());
    }
    // remove() on a path that does not exist just returns false, so this cleanup suits both
    // outcomes.
    stdfs::remove(part_of(row));
    stdfs::remove(manifest_of(row));
  }
}

TEST(CollectReferencedJobIds, TheJobIdsOfTransfersThatHaveOne) {
  // The third transfer keeps an empty job_id and must add nothing, while the two "b" entries
  // collapse into one.
  std::vector<state::PersistedTransfer> transfers(4);
  transfers[0].job_id = "b";
  transfers[1].job_id = "a";
  transfers[3].job_id = "b";
  EXPECT_EQ(collect_referenced_job_ids(transfers), (std::set<std::string>{"a", "b"}));
  EXPECT_TRUE(collect_referenced_job_ids({}).empty());
}

}  // namespace
}  // namespace lanternwick::transfer

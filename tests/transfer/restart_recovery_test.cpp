// Restart recovery over a real state database: what the previous process left unfinished ends
// failed and retryable, with its history, and nothing else changes.

#include "core/transfer/restart_recovery.h"

#include <sqlite3.h>

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "core/state/sqlite_store.h"
#include "core/state/store_time.h"
#include "tests/support/interrupted_transfers.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace lanternwick::transfer {
namespace {

using state::PersistedTransferState;

// Runs restart recovery on a real database seeded with a queued, a running, a paused and a
// completed transfer. Recovery goes through the unfinished rows, saves each as failed with the
// given text, adds an error record and an event, and returns how many it marked. One warning sums
// up a full pass. The tests cover such a pass, a repeat that finds nothing to do, and a pass that
// the database stops halfway.
constexpr std::string_view kText =
    "The app closed before this transfer finished. Retry to resume it.";
constexpr std::string_view kTarget = "recovery_test";

class RestartRecovery : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use the store without
  // checking it for null.
  void SetUp() override {
    auto opened = state::SqliteTransferStore::open(dir_ / "state.db");
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    store_ = *opened;
    mix_ = testing::seed_interrupted_mix(*store_);
  }

  // The outer result says whether the read worked, the inner one whether the row exists. If either
  // is missing, the test is marked failed and goes on with an empty row.
  state::PersistedTransfer load(const std::string& id) {
    auto row = store_->load_transfer(id);
    EXPECT_TRUE(row && row->has_value());
    return row && *row ? **row : state::PersistedTransfer{};
  }

  // Declared before the store, so that it is destroyed after the fixture has let go of the
  // database inside it.
  testing::TempDir dir_;
  std::shared_ptr<state::SqliteTransferStore> store_;
  testing::InterruptedMix mix_;
  // Fixed at midnight UTC, which makes the stored times an exact string to compare with.
  FakeClock clock_{FakeClock::WallTime{std::chrono::sys_days{std::chrono::year{2031} / 5 / 6}}};
};

TEST_F(RestartRecovery, MarksUnfinishedTransfersFailedWithHistoryAndOneWarning) {
  testing::LogCapture log;
  // Taken before the recovery so that the whole row can be compared afterwards, including its
  // update time.
  auto before_completed = load(mix_.completed);

  auto marked = recover_interrupted_transfers(*store_, kText, clock_, kTarget);
  ASSERT_TRUE(marked.has_value()) << marked.error().display();
  EXPECT_EQ(*marked, 3u);

  const std::string now = "2031-05-06T00:00:00+00:00";
  // The expected attempt differs between rows, so a constant number in the records would not pass.
  const std::pair<std::string, std::uint32_t> expected[] = {
      {mix_.queued, 1}, {mix_.running, 1}, {mix_.paused, 2}};
  for (const auto& [id, attempt] : expected) {
    SCOPED_TRACE(id);
    auto row = load(id);
    EXPECT_EQ(row.state, PersistedTransferState::Failed);
    EXPECT_EQ(row.error, std::string(kText));
    EXPECT_EQ(row.updated_at, now);
    EXPECT_EQ(row.transferred_bytes, 250u);  // progress kept for the retry to resume from

    auto errors = store_->errors_for_transfer(id);
    ASSERT_TRUE(errors.has_value());
    ASSERT_EQ(errors->size(), 1u);
    EXPECT_EQ((*errors)[0].attempt, attempt);
    EXPECT_EQ((*errors)[0].error_kind, "interrupted");
    EXPECT_EQ((*errors)[0].message, kText);
    EXPECT_EQ((*errors)[0].occurred_at, now);
    EXPECT_FALSE((*errors)[0].http_status.has_value());

    auto events = store_->events_for_transfer(id);
    ASSERT_TRUE(events.has_value());
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ((*events)[0].event_type, state::TransferEventType::Failed);
    EXPECT_EQ((*events)[0].direction, row.kind);
    // The recovery itself moves no data, so the event must add nothing to the byte totals,
    // although the row shows 250 bytes of progress.
    EXPECT_EQ((*events)[0].bytes_delta, 0);
    EXPECT_FALSE((*events)[0].duration_ms.has_value());
  }
  EXPECT_EQ(load(mix_.completed), before_completed);
  EXPECT_TRUE(store_->errors_for_transfer(mix_.completed)->empty());
  EXPECT_TRUE(store_->events_for_transfer(mix_.completed)->empty());

  auto warnings = log.lines_with(kRestartRecoveryMessage);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            std::string(kTarget) + ": " + std::string(kRestartRecoveryMessage) + " interrupted=3");

  // A second start finds nothing unfinished: no change, no warning.
  auto again = recover_interrupted_transfers(*store_, kText, clock_, kTarget);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, 0u);
  EXPECT_EQ(log.lines_with(kRestartRecoveryMessage).size(), 1u);
  // The first pass left the rows Failed, which takes them out of the next one, so the history does
  // not grow with each start.
  EXPECT_EQ(store_->errors_for_transfer(mix_.queued)->size(), 1u);
}

// Rows are handled newest first: paused, running, then queued. The refusal hits the second, so the
// test sees one row before the failure and one after it.
TEST_F(RestartRecovery, FailedSaveStopsWithItsErrorAndKeepsEarlierMarks) {
  // The newest unfinished row (paused) saves; the next one's save is refused by the database.
  store_->with_connection_for_testing([&](sqlite3* db) {
    // The id is put into the text because SQLite allows no bound parameters inside a trigger.
    // ABORT undoes the refused update and passes its message on as the error.
    const std::string sql = "CREATE TRIGGER refuse BEFORE UPDATE ON transfers WHEN OLD.id = '" +
                            mix_.running + "' BEGIN SELECT RAISE(ABORT, 'disk refused'); END;";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  });
  testing::LogCapture log;

  auto marked = recover_interrupted_transfers(*store_, kText, clock_, kTarget);
  ASSERT_FALSE(marked.has_value());
  EXPECT_EQ(marked.error().kind(), ErrorKind::State);
  EXPECT_NE(marked.error().display().find("disk refused"), std::string::npos)
      << marked.error().display();

  EXPECT_EQ(load(mix_.paused).state, PersistedTransferState::Failed);
  EXPECT_EQ(load(mix_.running).state, PersistedTransferState::Running);
  // This row's save would have succeeded, so its unchanged state shows that the pass ended at the
  // error instead of skipping over it.
  EXPECT_EQ(load(mix_.queued).state, PersistedTransferState::Queued);
  // No warning appears even though one row was already marked.
  EXPECT_TRUE(log.lines_with(kRestartRecoveryMessage).empty());
}

}  // namespace
}  // namespace lanternwick::transfer

// What happens to a download's part file when its job gives up, and how removals are recorded.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/transfer/queue/partial_cleanup.h"
#include "tests/support/fault_file_ops.h"
#include "tests/support/log_capture.h"
#include "tests/transfer/cleanup_fixture.h"

namespace lanternwick::transfer {
namespace {

namespace stdfs = std::filesystem;
using lanternwick::testing::FaultFileOps;
using lanternwick::testing::LogCapture;
using state::PersistedTransferState;
using state::TransferKind;

using PartialCleanupTest = CleanupTest;

// Checks what becomes of a download's part file, its manifest and the manifest's temporary file,
// and compares up to three traces of each call: the files on disk, the stored row with its error
// records, and the log. A test usually saves a row, writes the side files at the paths derived
// from it, then makes one manager call. The finishing call picks between keeping and removing by
// the error it is given, while the removal call is told its reason. The last two tests also use an
// id that has no row, where the attempt number needs a fallback.
TEST_F(PartialCleanupTest, FinishKeepsOrRemovesThePartByErrorKind) {
  struct Case {
    CoreError error;
    const char* reason;  // nullptr: the part is kept for a retry
    PersistedTransferState final_state;
  };
  const Case cases[] = {
      {CoreError::network("connection reset"), nullptr, PersistedTransferState::Failed},
      {CoreError::timeout("chunk"), nullptr, PersistedTransferState::Failed},
      {CoreError::server(503, "busy"), nullptr, PersistedTransferState::Failed},
      {CoreError::io("read failed"), nullptr, PersistedTransferState::Failed},
      {CoreError::not_found(), nullptr, PersistedTransferState::Failed},
      {CoreError::checksum_mismatch("sha256"), "invalid_partial", PersistedTransferState::Failed},
      {CoreError::invalid_input("size"), "invalid_partial", PersistedTransferState::Failed},
      {CoreError::disk_full("No space left on device"), "invalid_partial",
       PersistedTransferState::Failed},
      // A state error without "cancelled" is no cancellation.
      {CoreError::state("transfer scheduler closed"), nullptr, PersistedTransferState::Failed},
      {CoreError::state("transfer cancelled while offline"), "cancelled",
       PersistedTransferState::Cancelled},
  };
  // The cases share one store, so each takes its own id, t1 to t10. With a shared id, the records
  // of one removal would be counted in the next case.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.display());
    const std::string id = "t" + std::to_string(++n);
    // A cancellation has stored the state before the job's last step.
    auto row =
        save(id, TransferKind::Download,
             c.final_state == PersistedTransferState::Cancelled ? PersistedTransferState::Cancelled
                                                                : PersistedTransferState::Running);
    // A removal record must carry this number as it stands: 3 saved gives attempt 3. A discarded
    // stale part is different, as its record carries the saved number plus one.
    row.attempts = 3;
    ASSERT_TRUE(store().save_transfer(row));
    write_side_files(row);
    // Capturing starts after the seeding, so the line counts below cover the finishing call alone.
    LogCapture logs;

    manager().finish_download_partial(id, row.local_path, c.error);

    // The rows saved as Running must be moved to Failed by the call itself. The cancelled one is
    // already in its final state and must not be overwritten with Failed.
    EXPECT_EQ(load(id).state, c.final_state);
    const auto records = errors(id);
    // A kept part leaves no error record. The cause is found in the row's error text and in one
    // log line that names the path.
    if (c.reason == nullptr) {
      EXPECT_TRUE(stdfs::exists(part_of(row)));
      EXPECT_TRUE(stdfs::exists(manifest_of(row)));
      EXPECT_TRUE(records.empty());
      const auto kept = logs.lines_with("preserving resumable download partial");
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_NE(kept[0].find("path=" + part_of(row).string()), std::string::npos) << kept[0];
      EXPECT_NE(kept[0].find("error=" + c.error.display()), std::string::npos) << kept[0];
      EXPECT_EQ(load(id).error, c.error.display());
    } else {
      EXPECT_FALSE(stdfs::exists(part_of(row)));
      EXPECT_FALSE(stdfs::exists(manifest_of(row)));
      EXPECT_FALSE(stdfs::exists(manifest_temp_of(row)));
      // Three files are gone but one record is written, and its message names the part file.
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].error_kind, "part_cleanup");
      EXPECT_EQ(records[0].message, std::string("removed partial download after ") + c.reason +
                                        ": " + part_of(row).string());
      EXPECT_EQ(records[0].attempt, 3u);
      EXPECT_EQ(records[0].http_status, std::nullopt);
      EXPECT_EQ(logs.lines_with("removed terminal download partial").size(), 1u);
      EXPECT_EQ(logs.lines_with("reason=" + std::string(c.reason)).size(), 2u);  // part, manifest
      EXPECT_TRUE(logs.lines_with("preserving resumable download partial").empty());
    }
  }
}

// Removal can be repeated: files that are already missing cause no failure, no log line and no
// second record.
TEST_F(PartialCleanupTest, ASecondRemovalFindsNothingAndLeavesNoTrace) {
  const auto row = save("t1", TransferKind::Download, PersistedTransferState::Cancelled);
  // attempts 0 is recorded as attempt 1.
  write_side_files(row);
  manager().remove_download_partial("t1", row.local_path, PartialCleanupReason::Cancelled);
  ASSERT_EQ(errors("t1").size(), 1u);
  EXPECT_EQ(errors("t1")[0].attempt, 1u);

  // Only the manifest's temporary file is back: it goes without a word.
  std::ofstream(manifest_temp_of(row)) << "{";
  // Started after the first removal, whose own lines would otherwise break the check for an empty
  // log.
  LogCapture logs;
  manager().remove_download_partial("t1", row.local_path, PartialCleanupReason::Cancelled);
  EXPECT_FALSE(stdfs::exists(manifest_temp_of(row)));
  EXPECT_TRUE(logs.lines().empty());
  // Still the one record of the first call.
  EXPECT_EQ(errors("t1").size(), 1u);
}

TEST_F(PartialCleanupTest, AFailedRemovalIsLoggedAndRecordedButNeverFails) {
  const auto row = save("t1", TransferKind::Download, PersistedTransferState::Failed);
  write_side_files(row);
  FaultFileOps ops;
  // The fault makes unlink report a permission error without deleting, so the part must still be
  // on disk afterwards and the record must end with the system's text for EACCES.
  ops.fail(FaultFileOps::Op::unlink, EACCES);
  LogCapture logs;

  manager().remove_download_partial("t1", row.local_path, PartialCleanupReason::Cancelled, ops);

  EXPECT_TRUE(stdfs::exists(part_of(row)));
  const auto records = errors("t1");
  // The failures on the manifest files are only logged, so three failed removals still give one
  // record.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].error_kind, "part_cleanup_failed");
  EXPECT_EQ(records[0].message, "failed to remove partial download after cancelled: " +
                                    part_of(row).string() + ": Permission denied");
  EXPECT_EQ(logs.lines_with("failed to remove terminal download partial").size(), 1u);
  // The manifest and its temporary file, each warned about.
  const auto manifest_warnings = logs.lines_with("failed to remove range resume metadata");
  ASSERT_EQ(manifest_warnings.size(), 2u);
  EXPECT_NE(manifest_warnings[1].find(manifest_temp_of(row).string()), std::string::npos);

  // Clearing and retention delete the row first: nothing is left to hold a record.
  manager().remove_download_partial("t1", row.local_path, PartialCleanupReason::Retention, ops);
  // The row still exists here and unlink still fails, so it is the Retention reason itself that
  // suppresses the record, not a missing row. The count stays at the one record written for
  // Cancelled.
  EXPECT_EQ(errors("t1").size(), 1u);
}

// The store accepts an error record for an id it has no row for, so a clean-up can be recorded
// without checking for the row first.
TEST_F(PartialCleanupTest, ARecordWithoutARowCountsAsAttemptOne) {
  manager().record_partial_cleanup("ghost", "part_cleanup", "removed partial download after x");
  const auto records = errors("ghost");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].attempt, 1u);
  EXPECT_EQ(records[0].occurred_at, time_text({}));
}

// Discarding resets the progress and stores the explanation in the row, but leaves it Running with
// its attempts unchanged, so the same job can carry on. No side files are written here; the test
// covers the row and the record.
TEST_F(PartialCleanupTest, ARefusedResumeRestartsFromZeroAndRecordsA416) {
  auto row = save("t1", TransferKind::Download, PersistedTransferState::Running);
  row.attempts = 2;
  ASSERT_TRUE(store().save_transfer(row));

  ASSERT_TRUE(manager().discard_stale_partial("t1"));

  const auto after = load("t1");
  EXPECT_EQ(after.transferred_bytes, 0u);
  EXPECT_EQ(after.error, "stale partial download discarded; restarting from zero");
  EXPECT_EQ(after.attempts, 2u);
  EXPECT_EQ(after.state, PersistedTransferState::Running);
  const auto records = errors("t1");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].error_kind, "stale_resume");
  EXPECT_EQ(records[0].http_status, 416);
  // One more than the row's count: 2 saved attempts give 3 in the record, while the row keeps 2.
  EXPECT_EQ(records[0].attempt, 3u);
  EXPECT_EQ(records[0].message, "stale partial download discarded; restarting from zero");

  // Without a row only the record is written, as attempt 1.
  ASSERT_TRUE(manager().discard_stale_partial("ghost"));
  // A missing row counts as 0 attempts, and the same plus one gives attempt 1.
  ASSERT_EQ(errors("ghost").size(), 1u);
  EXPECT_EQ(errors("ghost")[0].attempt, 1u);
}

}  // namespace
}  // namespace lanternwick::transfer

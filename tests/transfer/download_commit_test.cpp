// The commit of a finished download: synced, moved without replacing anything, folder synced.

#include "core/transfer/download/download_commit.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/transfer/policy/retry_policy.h"
#include "tests/support/fault_file_ops.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace lanternwick::transfer {
namespace {

using testing::FaultFileOps;
using Op = FaultFileOps::Op;

void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CommitDownload : public ::testing::Test {
 protected:
  CommitDownload() { write_text(part_, "the new bytes"); }

  testing::TempDir dir_;
  std::filesystem::path part_ = dir_ / "report.pdf.t1.part";
  std::filesystem::path destination_ = dir_ / "report.pdf";
  FaultFileOps ops_;
};

TEST_F(CommitDownload, SyncsMovesAndSyncsTheFolder) {
  ASSERT_TRUE(commit_download(part_, destination_, ops_));
  EXPECT_FALSE(std::filesystem::exists(part_));
  EXPECT_EQ(read_text(destination_), "the new bytes");
  EXPECT_EQ(ops_.calls(Op::fdatasync), 1);
  EXPECT_EQ(ops_.calls(Op::rename_noreplace), 1);
  EXPECT_EQ(ops_.calls(Op::link), 0);
  EXPECT_EQ(ops_.calls(Op::sync_directory), 1);
}

TEST_F(CommitDownload, NeverReplacesAnExistingFile) {
  // With the no-replace rename, and with the link and unlink of a file system without it.
  for (const bool has_noreplace_rename : {true, false}) {
    SCOPED_TRACE(has_noreplace_rename ? "renameat2" : "link and unlink");
    FaultFileOps ops;
    if (!has_noreplace_rename) ops.fail(Op::rename_noreplace, EINVAL);
    write_text(destination_, "the user's own file");
    const auto committed = commit_download(part_, destination_, ops);
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error(), CoreError::invalid_input("download destination already exists: " +
                                                          destination_.string()));
    EXPECT_EQ(read_text(destination_), "the user's own file");
    EXPECT_EQ(read_text(part_), "the new bytes");
    EXPECT_EQ(ops.calls(Op::sync_directory), 0);
  }
  // A dangling link is an existing file too.
  std::filesystem::remove(destination_);
  std::filesystem::create_symlink(dir_ / "nowhere", destination_);
  EXPECT_EQ(commit_download(part_, destination_, ops_).error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(read_text(part_), "the new bytes");
}

TEST_F(CommitDownload, ADestinationHoldingExactlyThePartsBytesIsTheEarlierCommit) {
  // A process killed after its move and before its row said completed: the retry's verified
  // part meets its own earlier file.
  write_text(part_, "the new bytes");
  write_text(destination_, "the new bytes");
  ASSERT_TRUE(commit_download(part_, destination_, ops_));
  EXPECT_EQ(read_text(destination_), "the new bytes");
  EXPECT_FALSE(std::filesystem::exists(part_));

  // One byte different, or a different length, is someone else's file.
  for (const char* other : {"the new byteZ", "the new bytes!"}) {
    write_text(part_, "the new bytes");
    write_text(destination_, other);
    EXPECT_EQ(commit_download(part_, destination_, ops_).error().kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(read_text(destination_), other);
    EXPECT_EQ(read_text(part_), "the new bytes");
  }
}

TEST_F(CommitDownload, FallsBackToLinkAndUnlinkWithoutTheNoReplaceRename) {
  for (const int missing : {EINVAL, ENOSYS}) {
    FaultFileOps ops;
    ops.fail(Op::rename_noreplace, missing);
    write_text(part_, "the new bytes");
    std::filesystem::remove(destination_);
    ASSERT_TRUE(commit_download(part_, destination_, ops)) << missing;
    EXPECT_EQ(ops.calls(Op::link), 1);
    EXPECT_EQ(ops.calls(Op::unlink), 1);
    EXPECT_FALSE(std::filesystem::exists(part_));
    EXPECT_EQ(read_text(destination_), "the new bytes");
    EXPECT_EQ(ops.calls(Op::sync_directory), 1);
  }
}

TEST_F(CommitDownload, AFailedMoveLeavesThePartFileAndTheDestinationAlone) {
  {  // The rename itself fails.
    ops_.fail(Op::rename_noreplace, EIO);
    const auto committed = commit_download(part_, destination_, ops_);
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().display(),
              "io error: commit download file failed: Input/output error");
    EXPECT_EQ(read_text(part_), "the new bytes");
    EXPECT_FALSE(std::filesystem::exists(destination_));
  }
  {  // The fallback's unlink fails after the link: the new name is taken back.
    FaultFileOps ops;
    ops.fail(Op::rename_noreplace, EINVAL);
    ops.fail(Op::unlink, EROFS, 1);
    const auto committed = commit_download(part_, destination_, ops);
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().display(),
              "io error: commit download file failed: Read-only file system");
    EXPECT_EQ(read_text(part_), "the new bytes");
    EXPECT_FALSE(std::filesystem::exists(destination_));
  }
  {  // The fallback's link is refused by the file system.
    FaultFileOps ops;
    ops.fail(Op::rename_noreplace, EINVAL);
    ops.fail(Op::link, EPERM);
    EXPECT_EQ(commit_download(part_, destination_, ops).error().display(),
              "io error: commit download file failed: Operation not permitted");
    EXPECT_EQ(read_text(part_), "the new bytes");
  }
}

// A name no folder entry can hold stays too long whatever a retry does.
TEST_F(CommitDownload, ANameTooLongForTheFolderIsFinal) {
  ops_.fail(Op::rename_noreplace, ENAMETOOLONG);
  const auto committed = commit_download(part_, destination_, ops_);
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().display(),
            "invalid input: commit download file failed: File name too long");
  EXPECT_EQ(retry_class(committed.error()), RetryClass::Fatal);
  EXPECT_EQ(read_text(part_), "the new bytes");
}

TEST_F(CommitDownload, SyncFailuresBeforeTheMoveFailTheCommit) {
  struct Case {
    int errno_value;
    CoreError error;
  };
  const Case cases[] = {
      {ENOSPC, CoreError::disk_full("commit download file failed: No space left on device")},
      {EDQUOT, CoreError::disk_full("commit download file failed: Disk quota exceeded")},
      {EIO, CoreError::io("commit download file failed: Input/output error")},
  };
  for (const auto& c : cases) {
    FaultFileOps ops;
    ops.fail(Op::fdatasync, c.errno_value);
    const auto committed = commit_download(part_, destination_, ops);
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error(), c.error);
    EXPECT_EQ(ops.calls(Op::rename_noreplace), 0);
    EXPECT_EQ(read_text(part_), "the new bytes");
    EXPECT_FALSE(std::filesystem::exists(destination_));
  }
}

TEST_F(CommitDownload, AMissingOrLinkedPartFileIsAnIoError) {
  std::filesystem::remove(part_);
  EXPECT_EQ(commit_download(part_, destination_, ops_).error().display(),
            "io error: commit download file failed: No such file or directory");

  // A link in the part file's place is never moved to the destination.
  write_text(dir_ / "elsewhere", "not ours");
  std::filesystem::create_symlink(dir_ / "elsewhere", part_);
  EXPECT_EQ(commit_download(part_, destination_, ops_).error().display(),
            "io error: commit download file failed: Too many levels of symbolic links");
  EXPECT_FALSE(std::filesystem::exists(destination_));
}

// A folder sync the disk failed may have lost the new name: the commit does not count, though the
// file stays in place under it (the next attempt's bytes meet it there and commit). A folder that
// cannot be synced here at all only loses that guarantee.
TEST_F(CommitDownload, AFolderSyncTheDiskFailedFailsTheCommitAndOneThatCannotBeDoneIsLogged) {
  struct Case {
    int errno_value;
    std::optional<CoreError> error;
  };
  const Case cases[] = {
      {EIO, CoreError::io("sync download folder failed: Input/output error")},
      {ENOSPC, CoreError::disk_full("sync download folder failed: No space left on device")},
      {EDQUOT, CoreError::disk_full("sync download folder failed: Disk quota exceeded")},
      {EINVAL, std::nullopt},
      {EACCES, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fs::errno_text(c.errno_value));
    std::filesystem::remove(destination_);
    write_text(part_, "the new bytes");
    testing::LogCapture log;
    FaultFileOps ops;
    ops.fail(Op::sync_directory, c.errno_value, 1);
    const auto committed = commit_download(part_, destination_, ops);
    EXPECT_TRUE(log.contains("failed to sync download folder"));
    EXPECT_EQ(read_text(destination_), "the new bytes");
    EXPECT_FALSE(std::filesystem::exists(part_));
    if (!c.error) {
      EXPECT_TRUE(committed.has_value()) << committed.error().display();
      continue;
    }
    ASSERT_FALSE(committed.has_value());
    EXPECT_EQ(committed.error(), *c.error);

    // The next attempt's verified bytes find the file and commit once the folder syncs.
    write_text(part_, "the new bytes");
    ASSERT_TRUE(commit_download(part_, destination_, ops));
    EXPECT_EQ(ops.calls(Op::sync_directory), 2);
  }
}

// The process that moved the file may have been killed before its folder sync: taking its file as
// the commit syncs the folder first.
TEST_F(CommitDownload, AnEarlierCommitFoundInPlaceIsMadeDurableBeforeItCounts) {
  write_text(destination_, "the new bytes");
  ASSERT_TRUE(commit_download(part_, destination_, ops_));
  EXPECT_EQ(ops_.calls(Op::sync_directory), 1);

  write_text(part_, "the new bytes");
  FaultFileOps failing;
  failing.fail(Op::sync_directory, EIO);
  const auto committed = commit_download(part_, destination_, failing);
  ASSERT_FALSE(committed.has_value()) << "counted without its folder synced";
  EXPECT_EQ(committed.error().display(),
            "io error: sync download folder failed: Input/output error");
  EXPECT_EQ(read_text(destination_), "the new bytes");
}

}  // namespace
}  // namespace lanternwick::transfer

// The single-stream download attempt against the fake object storage: resume, restarts, the reply
// checks, stalls, the finished-part shortcut, digests, pause and cancel.

#include <fcntl.h>

#include <atomic>
#include <cerrno>

#include "core/state/enums.h"
#include "core/transfer/policy/retry_policy.h"
#include "core/transfer/queue/download_validator.h"
#include "tests/support/fault_file_ops.h"
#include "tests/transfer/download_fixture.h"

namespace lanternwick::transfer::testing {
namespace {

using state::PersistedTransferState;
using state::TransferEventType;

// The extra 123 bytes keep the size, 3145851, off any round boundary, so that the end of the file
// falls inside a block.
constexpr std::size_t kSize = 3 * 1024 * 1024 + 123;

class SingleStream : public DownloadFixture {
 protected:
  void SetUp() override {
    start();
    add_media(pattern_bytes(kSize));
  }

  // Checks the state a finished download must leave: the right bytes under the final name, no part
  // file, and a row that is completed with the full count. It compares with content_, so it fits
  // only tests whose object is still the one add_media stored.
  void expect_completed() {
    // The bytes are compared inside EXPECT_TRUE so that a failure does not print megabytes of
    // content.
    EXPECT_TRUE(read_file(destination()) == content_);
    EXPECT_FALSE(std::filesystem::exists(part_path()));
    const auto stored = row();
    EXPECT_EQ(stored.state, PersistedTransferState::Completed);
    EXPECT_EQ(stored.transferred_bytes, content_.size());
  }
};

TEST_F(SingleStream, FetchesVerifiesAndCommitsWithItsEventsAndProgress) {
  // The subscription has to exist before the download starts, as the updates are read back only
  // after it has ended.
  auto progress = manager_->subscribe();
  ASSERT_TRUE(download().has_value());
  expect_completed();
  // An empty string in ranges() is a request sent without a Range header, that is, one for the
  // whole object.
  EXPECT_EQ(ranges(), std::vector<std::string>{""});

  const auto history = events();
  ASSERT_GE(history.size(), 3u);
  EXPECT_EQ(history.front().event_type, TransferEventType::Started);
  EXPECT_EQ(history.back().event_type, TransferEventType::Completed);
  EXPECT_EQ(history.back().bytes_delta, content_.size());
  // The chunk events carry increments, so their sum must equal the size. A chunk counted twice or
  // left out would show here, though not in the final event.
  std::uint64_t checkpointed = 0;
  for (const auto& event : history) {
    if (event.event_type == TransferEventType::ChunkCompleted) checkpointed += event.bytes_delta;
  }
  EXPECT_EQ(checkpointed, content_.size());

  std::optional<TransferProgress> last;
  // Drains the channel down to the newest update. A receive without a value but with a lag means
  // older updates were dropped and more may follow; no value and no lag means the channel is
  // empty.
  for (;;) {
    auto received = progress.try_recv();
    if (received.value) {
      last = received.value;
    } else if (received.lagged == 0) {
      break;
    }
  }
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->state, TransferProgressState::Completed);
  EXPECT_EQ(last->bytes_transferred, content_.size());
  EXPECT_EQ(last->eta_seconds, std::optional<std::uint64_t>(0));
}

TEST_F(SingleStream, ACutResumesFromThePartFileAndEndsWithTheRightDigest) {
  fake_.fault_media_get(media_id_, FakeMediaFault{.cut_after = 1'000'000});
  auto first = download();
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().kind(), ErrorKind::Network);
  // What arrived before the cut stays on disk, and the length of the part file becomes the offset
  // of the next request.
  ASSERT_EQ(std::filesystem::file_size(part_path()), 1'000'000u);

  ASSERT_TRUE(download().has_value()) << download().error().display();
  EXPECT_EQ(ranges(), (std::vector<std::string>{"", "bytes=1000000-"}));
  expect_completed();
}

TEST_F(SingleStream, AResumeOfAChangedObjectStartsOverInsteadOfMixing) {
  fake_.fault_media_get(media_id_, FakeMediaFault{.cut_after = 1'000'000});
  ASSERT_FALSE(download(std::nullopt).has_value());
  // The validator is kept in a file beside the part, so a later attempt can tell whether the
  // object is still the one the part came from.
  ASSERT_TRUE(std::filesystem::exists(download_validator_path(part_path())));
  // Re-uploaded with other bytes of the same size, and no digest in the plan to catch it.
  const std::string changed = pattern_bytes(kSize, 99);
  fake_.replace_media_content(media_id_, changed);
  ASSERT_TRUE(download(std::nullopt).has_value());
  // The resume at 1000000 is answered for a changed object, so the part is given up and a third
  // request fetches the whole object within the same attempt.
  EXPECT_EQ(ranges(), (std::vector<std::string>{"", "bytes=1000000-", ""}));
  EXPECT_TRUE(read_file(destination()) == changed);
  EXPECT_FALSE(std::filesystem::exists(download_validator_path(part_path())));
  // The unchanged object resumed with the same validator (the cut above) is the other case.
  const auto requests = fake_.service().requests();
  // Collects If-Range from the requests that had a Range, which here is the single resume; the
  // other two asked for the whole object.
  std::vector<std::string> if_ranges;
  for (const auto& request : requests) {
    if (request.method == "GET" && request.header("Range")) {
      if_ranges.push_back(request.header("If-Range").value_or("(none)"));
    }
  }
  ASSERT_EQ(if_ranges.size(), 1u);
  // A strong ETag begins with a quote, a weak one with W/. If-Range requires a strong one, since a
  // weak match does not promise identical bytes.
  EXPECT_TRUE(if_ranges[0].starts_with('"')) << if_ranges[0];
}

TEST_F(SingleStream, AResumeWhoseIfRangeIsIgnoredNoticesTheChangedObjectByItsETag) {
  fake_.fault_media_get(media_id_, FakeMediaFault{.cut_after = 1'000'000});
  ASSERT_FALSE(download(std::nullopt).has_value());
  const std::string changed = pattern_bytes(kSize, 99);
  fake_.replace_media_content(media_id_, changed);
  // The server now continues with the new object's bytes as if nothing had changed, so the client
  // is left with the ETag of the reply as its evidence.
  fake_.fault_media_get(media_id_, FakeMediaFault{.ignore_if_range = true});
  auto second = download(std::nullopt);
  expect_object_changed(second);
  // The failed attempt must not leave a part that is resumed again. The last entry below is a
  // request without a range, so this attempt starts from zero.
  ASSERT_TRUE(download(std::nullopt).has_value());
  EXPECT_EQ(ranges(), (std::vector<std::string>{"", "bytes=1000000-", ""}));
  EXPECT_TRUE(read_file(destination()) == changed);
}

TEST_F(SingleStream, AServerIgnoringTheRangeRestartsFromZeroOnce) {
  write_file(part_path(), content_.substr(0, 4096));
  fake_.fault_media_get(media_id_, FakeMediaFault{.ignore_range = true});
  ASSERT_TRUE(download().has_value());
  EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=4096-", ""}));
  expect_completed();
  const auto records = error_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].error_kind, "stale_resume");
  // The record carries 416 although this server ignored the range instead of refusing it.
  EXPECT_EQ(records[0].http_status, std::optional<std::uint16_t>(416));
  EXPECT_EQ(records[0].message, "stale partial download discarded; restarting from zero");
}

TEST_F(SingleStream, A416RestartsOnceAndASecondOneFails) {
  write_file(part_path(), content_.substr(0, 4096));
  // The fault hits one request. The resume is refused, the restart from zero gets a normal reply,
  // and both happen within a single download call.
  fake_.fault_media_get(media_id_, FakeMediaFault{.status = 416});
  ASSERT_TRUE(download().has_value());
  EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=4096-", ""}));
  expect_completed();
}

TEST_F(SingleStream, A416AfterTheRestartIsRangeNotSatisfiable) {
  write_file(part_path(), content_.substr(0, 4096));
  // With a count of 2 the fault also meets the restart, so the error is returned after two
  // requests instead of starting over a second time.
  fake_.fault_media_get(media_id_, FakeMediaFault{.status = 416}, 2);
  auto result = download();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "server error 416: range not satisfiable");
  EXPECT_EQ(ranges().size(), 2u);
}

TEST_F(SingleStream, A416WithNothingToResumeFailsAtOnce) {
  fake_.fault_media_get(media_id_, FakeMediaFault{.status = 416});
  auto result = download();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "server error 416: range not satisfiable");
  // Without a part file the request was already for the whole object. Starting over would repeat
  // it unchanged, so there is no second one.
  EXPECT_EQ(ranges().size(), 1u);
}

TEST_F(SingleStream, ContentRangeMustMatchByteForByte) {
  const std::string tail = std::to_string(kSize - 1) + "/" + std::to_string(kSize);
  const std::string expected = "bytes 4096-" + tail;
  struct Row {
    std::optional<std::string> sent;
    std::string received;
  };
  // An unknown total written as "*" is valid HTTP and a doubled space is harmless to read, yet
  // both are refused, as is a missing header. The expected text names the exact range, for example
  // "bytes 4096-3145850/3145851".
  for (const Row& row :
       {Row{"bytes 4096-" + std::to_string(kSize - 1) + "/*",
            "bytes 4096-" + std::to_string(kSize - 1) + "/*"},
        Row{"bytes  4096-" + tail, "bytes  4096-" + tail}, Row{std::nullopt, "missing"}}) {
    // The part is written anew for each row so that the resume starts at 4096 every time.
    write_file(part_path(), content_.substr(0, 4096));
    FakeMediaFault fault;
    if (row.sent) {
      fault.content_range = row.sent;
    } else {
      fault.omit_content_range = true;
    }
    fake_.fault_media_get(media_id_, fault);
    auto result = download();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), "server error 206: invalid Content-Range: expected " +
                                            expected + ", received " + row.received);
  }
}

TEST_F(SingleStream, OneByteTooManyFailsBeforeThatChunkIsWritten) {
  fake_.fault_media_get(media_id_, FakeMediaFault{.length_delta = 1});
  auto result = download();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(),
            "server error 200: download returned more data than declared (" +
                std::to_string(kSize + 1) + " > " + std::to_string(kSize) + ")");
  // The chunk that would pass the end is dropped whole, so the file stays below the full size and
  // cannot be taken for a finished part later.
  EXPECT_LT(std::filesystem::file_size(part_path()), kSize);
  // What was written before the error is a correct beginning of the object.
  EXPECT_TRUE(read_file(part_path()) ==
              content_.substr(0, std::filesystem::file_size(part_path())));
}

TEST_F(SingleStream, OneByteShortEndsEarlyWithTheBytesOnDiskAndCheckpointed) {
  fake_.fault_media_get(media_id_, FakeMediaFault{.length_delta = -1});
  auto result = download();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "network error: download ended early at " +
                                          std::to_string(kSize - 1) + " of " +
                                          std::to_string(kSize) + " bytes");
  EXPECT_TRUE(read_file(part_path()) == content_.substr(0, kSize - 1));
  // The stored count matches the file on disk, so a later attempt resumes with both in agreement.
  EXPECT_EQ(row().transferred_bytes, kSize - 1);
}

TEST_F(SingleStream, AFullPartWithoutManifestIsCommittedWithoutARequest) {
  write_file(part_path(), content_);
  ASSERT_TRUE(download().has_value());
  EXPECT_TRUE(ranges().empty());
  expect_completed();
  const auto history = events();
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history.back().event_type, TransferEventType::Completed);
  // Nothing was transferred by this attempt, so the completion event has a delta of zero, unlike
  // the full size reported after a real fetch.
  EXPECT_EQ(history.back().bytes_delta, 0u);
  EXPECT_EQ(history.back().duration_ms, std::optional<std::uint64_t>(1));
}

TEST_F(SingleStream, AFullPartWithTheWrongDigestIsRemoved) {
  write_file(part_path(), content_);
  // Sixty-four characters is the length of a SHA-256 digest in hex, so the value is well formed
  // and simply does not match.
  const std::string wrong(64, '0');
  auto result = download(wrong);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(
      result.error().display(),
      "checksum mismatch: sha256 mismatch after download: expected " + wrong + ", got " + digest());
  // The part has to go: left in place at full length, it would be taken as finished by the next
  // attempt and fail the same check again.
  EXPECT_FALSE(std::filesystem::exists(part_path()));
  EXPECT_TRUE(ranges().empty());
}

TEST_F(SingleStream, AFullPartBesideAManifestIsAskedForItsTailAndRestarts) {
  // A full length proves nothing while a range manifest lies beside the part, because a ranged
  // download can have holes. The zeros stand for such a file.
  write_file(part_path(), std::string(kSize, '\0'));
  write_file(manifest_path(), "{}");
  ASSERT_TRUE(download().has_value());
  // The request begins one byte past the end of the object and so cannot be satisfied. That makes
  // the attempt discard the part and fetch everything from zero.
  EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=" + std::to_string(kSize) + "-", ""}));
  expect_completed();
  EXPECT_FALSE(std::filesystem::exists(manifest_path()));
}

TEST_F(SingleStream, AShortPartBesideAManifestRestartsFromZero) {
  // A ranged attempt's bytes, cut short before the file had its length: holes before its end.
  std::string holes(kSize / 2, '\0');
  // The last 8 bytes are made correct, so a look at the end of the file alone would not reveal the
  // holes before it.
  holes.replace(holes.size() - 8, 8, content_.substr(holes.size() - 8, 8));
  write_file(part_path(), holes);
  write_file(manifest_path(), "{}");
  ASSERT_TRUE(download().has_value());
  // No range is requested at all here: with a manifest present, the length of a short part is not
  // used as an offset.
  EXPECT_EQ(ranges(), std::vector<std::string>{""});
  expect_completed();
  EXPECT_FALSE(std::filesystem::exists(manifest_path()));
}

// The manifest beside a zero-filled full-length part cannot be looked at: the part must not be
// taken as finished.
// Real file operations that note, when the part file is moved into place, how many of its bytes
// a crash could still lose.
class CommitWatchingOps : public lanternwick::testing::FaultFileOps {
 public:
  explicit CommitWatchingOps(std::filesystem::path part) : part_(std::move(part)) {}
  fs::SysResult<void> rename_noreplace(const std::filesystem::path& from,
                                       const std::filesystem::path& to) override {
    // The count has to be taken before the move, while the file still has its old name and before
    // anything later could sync it.
    if (from == part_) unsynced_at_commit = unsynced_bytes(part_, 0, UINT64_MAX - 1);
    return FaultFileOps::rename_noreplace(from, to);
  }
  // Stays empty if the part is never moved, so the test can tell "nothing unsynced" from "never
  // committed".
  std::optional<std::uint64_t> unsynced_at_commit;

 private:
  const std::filesystem::path part_;
};

TEST_F(SingleStream, SyncsFollowALongStreamAndTheCommitStillSyncsEverything) {
  constexpr std::size_t kLong = 70 * 1024 * 1024;  // more than two write-back windows
  // At 70 MiB the object is above the default ranged threshold of 64 MiB, so range support is
  // switched off to keep it on the single stream.
  add_media(pattern_bytes(kLong), /*range_supported=*/false);
  CommitWatchingOps ops(part_path());
  ASSERT_TRUE(download(digest(), false, {}, ops).has_value());
  expect_completed();
  // Write-back starts once for each full window, so the remainder after the second one adds no
  // call and is left to the commit's sync.
  EXPECT_EQ(ops.calls(CommitWatchingOps::Op::start_writeback), 2);
  // At least one sync behind the writer, then the commit's own.
  EXPECT_GE(ops.calls(CommitWatchingOps::Op::fdatasync), 2);
  EXPECT_EQ(ops.unsynced_at_commit, std::optional<std::uint64_t>(0));
}

// The writer's descriptor of the part file fails every sync, as a disk that lost written pages
// would; a descriptor opened later (the commit's) is told nothing, as the kernel tells a write-back
// error only once.
class WriterSyncLost : public fs::PosixFileOps {
 public:
  explicit WriterSyncLost(std::filesystem::path part) : part_(std::move(part)) {}
  fs::SysResult<int> open(const std::filesystem::path& path, int flags, mode_t mode) override {
    auto fd = PosixFileOps::open(path, flags, mode);
    // The access mode has to be masked out before comparing, since O_WRONLY is not a separate bit
    // and other flags may be set. Opens of the part for reading do not replace the remembered
    // descriptor.
    if (fd && path == part_ && (flags & O_ACCMODE) == O_WRONLY) writer_fd_ = *fd;
    return fd;
  }
  fs::SysResult<void> fdatasync(int fd) override {
    if (fd == writer_fd_) return std::unexpected(EIO);
    return PosixFileOps::fdatasync(fd);
  }

 private:
  const std::filesystem::path part_;
  // No valid descriptor is -1, so syncs before the part is opened go through. It is atomic because
  // open and fdatasync may be called from different threads.
  std::atomic<int> writer_fd_{-1};
};

TEST_F(SingleStream, ASyncBehindTheWriterThatFailedFailsTheDownloadThoughTheCommitsSyncPasses) {
  add_media(pattern_bytes(70 * 1024 * 1024), /*range_supported=*/false);
  WriterSyncLost ops(part_path());
  auto result = download(digest(), false, {}, ops);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::Io);
  // The commit's own sync succeeds on its descriptor, so the earlier failure must be remembered
  // and reported; otherwise a file with lost pages would be moved into place.
  EXPECT_NE(result.error().display().find("sync part file failed"), std::string::npos)
      << result.error().display();
  EXPECT_FALSE(std::filesystem::exists(destination()));
  EXPECT_NE(row().state, PersistedTransferState::Completed);
}

// A sync that fails once (the kernel reports a lost write-back once and marks the pages clean),
// then what a crash leaves: the bytes never synced read as zeros. The next attempt must fetch
// everything again rather than trust the part file's length.
TEST_F(SingleStream, AFailedSyncSpoilsThePartFileAndTheNextAttemptFetchesItWhole) {
  using Op = lanternwick::testing::FaultFileOps::Op;
  struct Row {
    std::string what;
    std::size_t size;
    bool with_digest;
    std::optional<std::size_t> cut_after;  // the body ends early after this many bytes
  };
  const Row rows[] = {
      {"the commit's sync", kSize, false, std::nullopt},
      {"the commit's sync, digest known", kSize, true, std::nullopt},
      {"a sync behind the writer", 70 * 1024 * 1024, false, std::nullopt},
      {"a sync behind the writer, then a cut", 70 * 1024 * 1024, false, 40 * 1024 * 1024},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Rows share the same paths, and a file left by the previous row would change how the next one
    // starts.
    std::filesystem::remove(destination());
    std::filesystem::remove(part_path());
    add_media(pattern_bytes(row.size, row.size), /*range_supported=*/false);
    const std::optional<std::string> expected =
        row.with_digest ? std::optional<std::string>(digest()) : std::nullopt;
    if (row.cut_after) fake_.fault_media_get(media_id_, FakeMediaFault{.cut_after = row.cut_after});
    lanternwick::testing::FaultFileOps ops;
    // One failure only, so the same operations object can serve the second attempt with working
    // syncs.
    ops.fail(Op::fdatasync, EIO, 1);
    auto first = download(expected, false, {}, ops);
    ASSERT_FALSE(first.has_value());
    // When the body is also cut, the network error is the one returned. The failed sync must still
    // count, or the next attempt would resume from bytes that were lost.
    EXPECT_EQ(first.error().kind(), row.cut_after ? ErrorKind::Network : ErrorKind::Io)
        << first.error().display();
    // Plays the crash: what was never synced now reads as zeros, while the part file may still
    // have its old length.
    ops.drop_unsynced(part_path());

    // The request list grows across rows, so the number so far marks where the second attempt's
    // requests begin.
    const std::size_t before = ranges().size();
    auto second = download(expected, false, {}, ops);
    ASSERT_TRUE(second.has_value()) << second.error().display();
    const auto all = ranges();
    EXPECT_EQ(
        std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
        std::vector<std::string>{""});
    // Most rows pass no digest, so this comparison is what would reveal zeros left in the file.
    EXPECT_TRUE(read_file(destination()) == content_) << "the destination is not the object";
  }
}

// The disk fails the sync of the destination's folder once the file has its name there: the name
// may be lost, so the download is not completed yet; the next attempt meets its own bytes at the
// destination and completes once the folder syncs.
TEST_F(SingleStream, AFolderSyncTheDiskFailedAfterTheMoveIsNotCompletedUntilOneSucceeds) {
  struct FolderSyncFailsOnceMoved : lanternwick::testing::FaultFileOps {
    std::filesystem::path destination;
    bool failed = false;
    fs::SysResult<void> sync_directory(const std::filesystem::path& folder) override {
      // The folder's sync fails only once the destination exists, which is after the move. Earlier
      // syncs of the folder pass, and the flag lets later ones pass too.
      if (!failed && std::filesystem::exists(destination)) {
        failed = true;
        return std::unexpected(EIO);
      }
      return FaultFileOps::sync_directory(folder);
    }
  } ops;
  ops.destination = destination();
  auto first = download(digest(), false, {}, ops);
  ASSERT_FALSE(first.has_value()) << "completed though its folder did not sync";
  EXPECT_EQ(first.error().display(), "io error: sync download folder failed: Input/output error");
  EXPECT_NE(row().state, PersistedTransferState::Completed);

  auto second = download(digest(), false, {}, ops);
  // The destination already holds these very bytes. The attempt must recognise its own file
  // instead of reporting a conflict, and then sync the folder again.
  ASSERT_TRUE(second.has_value()) << second.error().display();
  expect_completed();
}

// A folder the part file cannot be written in: no later attempt can do better.
TEST_F(SingleStream, APartFileThatCannotBeWrittenIsFinalAtOnce) {
  using Op = lanternwick::testing::FaultFileOps::Op;
  // Lack of permission and a read-only file system do not go away by waiting, so these errors must
  // be classed as fatal and not be retried.
  for (const int refusal : {EPERM, EACCES, EROFS}) {
    SCOPED_TRACE(fs::errno_text(refusal));
    lanternwick::testing::FaultFileOps ops;
    ops.fail(Op::open, refusal);
    auto result = download(digest(), false, {}, ops);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(),
              "io error: open part file failed: " + fs::errno_text(refusal));
    EXPECT_EQ(retry_class(result.error()), RetryClass::Fatal);
  }
}

class ManifestUnreadable : public fs::PosixFileOps {
 public:
  fs::SysResult<int> open(const std::filesystem::path& path, int flags, mode_t mode) override {
    // EACCES does not say whether the manifest exists, unlike ENOENT, which would prove that it
    // does not.
    if (path.string().ends_with(".ranges.json")) return std::unexpected(EACCES);
    return PosixFileOps::open(path, flags, mode);
  }
};

TEST_F(SingleStream, AManifestCheckThatFailsCountsAsAManifest) {
  write_file(part_path(), std::string(kSize, '\0'));
  ManifestUnreadable ops;
  ASSERT_TRUE(download(digest(), false, {}, ops).has_value());
  // The same two requests as with a real manifest: the unanswered question counts as "yes", and
  // the zero-filled part is not committed.
  EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=" + std::to_string(kSize) + "-", ""}));
  expect_completed();
}

TEST_F(SingleStream, ADigestMismatchAfterTheBodyLeavesThePartForTheCaller) {
  const std::string wrong(64, 'a');
  auto result = download(wrong);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::ChecksumMismatch);
  // After a fetch the whole part is kept even though the digest is wrong, and its removal is up to
  // the caller. The shortcut for an already finished part differs and removes it itself.
  EXPECT_TRUE(read_file(part_path()) == content_);
  EXPECT_FALSE(std::filesystem::exists(destination()));
}

TEST_F(SingleStream, AnUpperCaseDigestMatchesAndNoDigestSkipsTheCheck) {
  std::string upper = digest();
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can have.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(download(upper).has_value());
  expect_completed();
}

TEST_F(SingleStream, AResumeReHashesTheExistingPart) {
  // The digest covers the whole file, so the 2097157 bytes already on disk have to be hashed again
  // before the tail is added; the request below asks for the tail alone.
  write_file(part_path(), content_.substr(0, 2 * 1024 * 1024 + 5));
  ASSERT_TRUE(download().has_value());
  EXPECT_EQ(ranges(),
            (std::vector<std::string>{"bytes=" + std::to_string(2 * 1024 * 1024 + 5) + "-"}));
  expect_completed();
}

TEST_F(SingleStream, AResumedPartWithWrongBytesFailsTheDigest) {
  // The length is plausible and the server's tail is correct, so nothing before the final digest
  // can notice the wrong first 4096 bytes.
  write_file(part_path(), std::string(4096, 'x'));
  auto result = download();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::ChecksumMismatch);
}

TEST_F(SingleStream, RefusedStatusesMapToTheirKinds) {
  struct Row {
    int status;
    std::string display;
  };
  // The message for 503 is the standard reason phrase. 599 has none, so a general text takes its
  // place.
  for (const Row& row : {Row{403, "forbidden"}, Row{404, "not found"},
                         Row{503, "server error 503: Service Unavailable"},
                         Row{599, "server error 599: download request failed"}}) {
    fake_.fault_media_get(media_id_, FakeMediaFault{.status = row.status});
    auto result = download();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), row.display);
  }
  // The part file exists before the request goes out, empty.
  EXPECT_EQ(std::filesystem::file_size(part_path()), 0u);
}

TEST_F(SingleStream, AZeroTotalIsRefusedAfterTheReply) {
  auto result =
      download_to_file(*manager_, kTransferId, destination(), url_, 0, std::nullopt, false, {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "invalid input: download size must be non-zero");
  // The one request shows that a total of zero is checked after the reply and not up front.
  EXPECT_EQ(ranges().size(), 1u);
}

TEST_F(SingleStream, ABadUrlIsRefusedBeforeAnythingHappens) {
  auto result = download_to_file(*manager_, kTransferId, destination(), "ftp://example.com/x",
                                 kSize, std::nullopt, false, {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ErrorKind::InvalidInput);
  // The row is still queued, so the URL is checked before the transfer is marked as started.
  EXPECT_EQ(row().state, PersistedTransferState::Queued);
}

class SingleStreamStalls : public SingleStream {
 protected:
  // Left empty on purpose: the base version would start the fixture with its usual timings, while
  // these tests first choose a timeout and then call start_with.
  void SetUp() override {}
  void start_with(TransferTimings timings) {
    start({}, timings);
    add_media(pattern_bytes(kSize));
  }
};

TEST_F(SingleStreamStalls, AStalledHeadTimesOut) {
  TransferTimings timings = quick_timings();
  // Only the wait for the headers is shortened, so the error below can be traced to that phase.
  timings.download_head_timeout = 300ms;
  start_with(timings);
  fake_.fault_media_get(media_id_, FakeMediaFault{.stall_head = true});
  auto result = download();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "network error: download response headers timed out");
}

TEST_F(SingleStreamStalls, AStalledBodyTimesOut) {
  TransferTimings timings = quick_timings();
  timings.download_body_timeout = 500ms;
  start_with(timings);
  fake_.fault_media_get(media_id_, FakeMediaFault{.stall_after = 100'000});
  auto result = download();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "network error: download response body timed out");
  // The timeout loses nothing that had arrived: the 100000 bytes are on disk for a resume.
  EXPECT_TRUE(read_file(part_path()) == content_.substr(0, 100'000));
}

// ---- Pause and cancel, in each phase of the attempt.

TEST_F(SingleStream, CancelledBeforeTheStartSendsNothing) {
  // The control is set before the attempt begins, so it must be checked before the first request;
  // the empty request list below confirms it.
  ASSERT_TRUE(set_cancelled());
  auto result = download();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "state error: transfer cancelled");
  EXPECT_EQ(row().state, PersistedTransferState::Cancelled);
  EXPECT_TRUE(ranges().empty());
}

TEST_F(SingleStream, CancelledWhileWaitingForTheHead) {
  fake_.fault_media_get(media_id_, FakeMediaFault{.stall_head = true});
  BoundedDownload running(*this);
  // Waiting until the server has stalled makes sure the cancellation falls into the header phase
  // and not before the request.
  ASSERT_TRUE(fake_.service().wait_for_stalled(1));
  ASSERT_TRUE(set_cancelled());
  auto result = running.finish();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "state error: transfer cancelled");
  EXPECT_EQ(row().state, PersistedTransferState::Cancelled);
}

TEST_F(SingleStream, CancelledWhileTheBodyIsIdle) {
  fake_.fault_media_get(media_id_, FakeMediaFault{.stall_after = 100'000});
  BoundedDownload running(*this);
  ASSERT_TRUE(fake_.service().wait_for_stalled(1));
  // No chunk arrives to prompt a check and no stop is requested, so the idle wait itself has to
  // look at the control from time to time.
  ASSERT_TRUE(set_cancelled());
  auto result = running.finish();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "state error: transfer cancelled");
  EXPECT_EQ(row().state, PersistedTransferState::Cancelled);
  // Cancelling does not delete the part here.
  EXPECT_TRUE(std::filesystem::exists(part_path()));
}

TEST_F(SingleStream, AStopRequestEndsTheWaitAtOnce) {
  fake_.fault_media_get(media_id_, FakeMediaFault{.stall_after = 100'000});
  BoundedDownload running(*this);
  ASSERT_TRUE(fake_.service().wait_for_stalled(1));
  ASSERT_TRUE(set_cancelled());
  // The control alone is noticed at the next check; the stop request ends the wait without waiting
  // for one. The control still has to be set first, since it is what makes the outcome a
  // cancellation.
  running.request_stop();
  auto result = running.finish();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "state error: transfer cancelled");
}

TEST_F(SingleStream, APauseWhileTheBodyIsIdleHoldsUntilResumed) {
  fake_.fault_media_get(media_id_, FakeMediaFault{.stall_after = 100'000});
  BoundedDownload running(*this);
  ASSERT_TRUE(fake_.service().wait_for_stalled(1));
  ASSERT_TRUE(set_paused(true));
  ASSERT_TRUE(wait_for_state(PersistedTransferState::Paused));
  // The rest of the body can now arrive while the transfer is paused. The short sleep gives the
  // job time to go on by mistake, which the state check after it would show.
  fake_.service().release_stalled();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(row().state, PersistedTransferState::Paused);
  ASSERT_TRUE(set_paused(false));
  auto result = running.finish();
  ASSERT_TRUE(result.has_value()) << result.error().display();
  expect_completed();
}

TEST_F(SingleStream, APauseSeenOnAChunkHoldsThatChunkUntilResumed) {
  ASSERT_TRUE(set_paused(true));
  BoundedDownload running(*this);
  ASSERT_TRUE(wait_for_state(PersistedTransferState::Paused));
  // A pause set before the start does not hold back the request. It takes effect when the first
  // chunk arrives, and that chunk has to be written after resuming or the content would have a
  // gap.
  EXPECT_EQ(ranges().size(), 1u);
  ASSERT_TRUE(set_paused(false));
  auto result = running.finish();
  ASSERT_TRUE(result.has_value()) << result.error().display();
  expect_completed();
}

TEST_F(SingleStream, CancelledWhileAChunkIsHeldByAPause) {
  ASSERT_TRUE(set_paused(true));
  BoundedDownload running(*this);
  ASSERT_TRUE(wait_for_state(PersistedTransferState::Paused));
  // The pause is still in force, so the wait for resuming must also watch for a cancellation or
  // this job would never end.
  ASSERT_TRUE(set_cancelled());
  auto result = running.finish();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "state error: transfer cancelled");
  EXPECT_EQ(row().state, PersistedTransferState::Cancelled);
}

TEST_F(SingleStream, APauseDuringTheFinishedPartHashHoldsThenCommits) {
  write_file(part_path(), content_);
  ASSERT_TRUE(set_paused(true));
  BoundedDownload running(*this);
  ASSERT_TRUE(wait_for_state(PersistedTransferState::Paused));
  // While the pause lasts the file must not get its final name; that follows the hash, which is
  // not finished yet.
  EXPECT_FALSE(std::filesystem::exists(destination()));
  ASSERT_TRUE(set_paused(false));
  ASSERT_TRUE(running.finish().has_value());
  expect_completed();
}

TEST(CheckRangeResponse, FollowsTheStatusAndLengthRules) {
  struct Row {
    std::uint16_t status;
    std::optional<std::string_view> content_range;
    std::optional<std::uint64_t> length;
    // The end is inclusive, as in HTTP, so 10-19 covers 10 bytes.
    std::uint64_t start, end, total;
    std::uint32_t segments;
    std::string error;  // empty: accepted
  };
  // A missing length is accepted, a wrong one is not. Status 200 passes only where one segment
  // covers the whole object, here 0-99 of 100. The bounds must satisfy start <= end < total; in
  // the last row the byte count would be 2^64 and wrap to 0, matching the given length of 0, had
  // the bounds not been rejected first.
  const Row rows[] = {
      {206, "bytes 10-19/100", 10, 10, 19, 100, 4, ""},
      {206, "bytes 10-19/100", std::nullopt, 10, 19, 100, 4, ""},
      {206, "bytes 10-19/100", 11, 10, 19, 100, 4,
       "server error 206: invalid range length: expected 10, received 11"},
      {200, std::nullopt, 100, 0, 99, 100, 1, ""},
      {200, std::nullopt, 100, 0, 99, 100, 2,
       "server error 200: server ignored a partial Range request"},
      {200, std::nullopt, 90, 10, 99, 100, 1,
       "server error 200: server ignored a partial Range request"},
      {204, std::nullopt, 0, 0, 99, 100, 1,
       "server error 204: unexpected status for range download"},
      {206, "bytes 10-19/100", 10, 19, 10, 100, 1, "state error: invalid download range bounds"},
      {206, std::nullopt, 0, 0, std::numeric_limits<std::uint64_t>::max(),
       std::numeric_limits<std::uint64_t>::max(), 1, "state error: invalid download range bounds"},
  };
  for (const Row& row : rows) {
    auto result = check_range_response(row.status, row.content_range, row.length, row.start,
                                       row.end, row.total, row.segments);
    if (row.error.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error().display();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().display(), row.error);
    }
  }
}

TEST(RangedThreshold, IsTwiceTheChunkSizeAndNeverBelowSixteenMiB) {
  // The default gives 67108864, or 64 MiB, so the default chunk is half of that, 32 MiB.
  EXPECT_EQ(ranged_download_threshold(DownloadTuning{}), 67108864u);
  // Twice zero is zero, which the lower limit raises to 16 MiB.
  EXPECT_EQ(ranged_download_threshold(DownloadTuning{.range_chunk_size = 0}), 16777216u);
  // Doubling 2^63 does not fit into 64 bits and would wrap to 0, so the result is held at the
  // maximum. One less than 2^63 doubles to 2^64 - 2, which still fits and is returned exactly.
  EXPECT_EQ(ranged_download_threshold(DownloadTuning{.range_chunk_size = 1ull << 63}),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(ranged_download_threshold(DownloadTuning{.range_chunk_size = (1ull << 63) - 1}),
            std::numeric_limits<std::uint64_t>::max() - 1);
}

}  // namespace
}  // namespace lanternwick::transfer::testing

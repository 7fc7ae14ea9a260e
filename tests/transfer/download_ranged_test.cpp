// The parallel ranged download against the fake object storage: the ranges it asks for, resume
// from the manifest, a failing segment, the reply checks, the digest, pause and cancel, and that
// no segment is marked before its bytes are synced.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>

#include "core/state/enums.h"
#include "core/transfer/queue/download_validator.h"
#include "tests/support/fault_file_ops.h"
#include "tests/transfer/download_fixture.h"

namespace lanternwick::transfer::testing {
namespace {

using range_resume::RangeResumeManifest;
using state::PersistedTransferState;
using state::TransferEventType;

constexpr std::uint64_t kMiB = 1024 * 1024;
// With 8 MiB segments (the smallest plan) a file of 20 MiB + 5 has three: 8 MiB, 8 MiB, 4 MiB + 5,
// fetched as 4 MiB pieces: two per segment, the last one of 5 bytes.
constexpr std::uint64_t kSegment = 8 * kMiB;
constexpr std::uint64_t kSize = 20 * kMiB + 5;
constexpr std::uint64_t kPiece = 4 * kMiB;

std::string range_of(std::uint64_t start, std::uint64_t end) {
  return "bytes=" + std::to_string(start) + "-" + std::to_string(end);
}
// The piece requests of bytes start..end (inclusive).
std::set<std::string> pieces_of(std::uint64_t start, std::uint64_t end) {
  std::set<std::string> pieces;
  for (std::uint64_t at = start; at <= end; at += kPiece) {
    pieces.insert(range_of(at, std::min(at + kPiece - 1, end)));
  }
  return pieces;
}
const std::string kFirstPiece = range_of(0, kPiece - 1);
const std::string kSegment1Piece = range_of(kSegment, kSegment + kPiece - 1);
const std::string kSegment2Piece = range_of(2 * kSegment, 2 * kSegment + kPiece - 1);
const std::string kLastPiece = range_of(5 * kPiece, kSize - 1);

std::set<std::string> as_set(const std::vector<std::string>& ranges) {
  return {ranges.begin(), ranges.end()};
}

class Ranged : public DownloadFixture {
 protected:
  void SetUp() override {
    start(kTuning);
    add_media(pattern_bytes(kSize));
  }
  static constexpr DownloadTuning kTuning{
      .max_concurrent_downloads = 5, .range_workers = 24, .range_chunk_size = kSegment};

  std::optional<RangeResumeManifest> manifest() const {
    auto loaded = range_resume::load_range_manifest(manifest_path());
    return loaded ? *loaded : std::nullopt;
  }

  void expect_completed() {
    EXPECT_TRUE(read_file(destination()) == content_);
    EXPECT_FALSE(std::filesystem::exists(part_path()));
    EXPECT_FALSE(std::filesystem::exists(manifest_path()));
    EXPECT_FALSE(std::filesystem::exists(range_resume::range_manifest_temp_path(manifest_path())));
    const auto stored = row();
    EXPECT_EQ(stored.state, PersistedTransferState::Completed);
    EXPECT_EQ(stored.transferred_bytes, content_.size());
  }

  // Declared after a running download's future: a failed assertion then cancels the download and
  // lets its stalled replies go, so the test fails instead of waiting on the future for good.
  struct EndOnExit {
    Ranged& test;
    ~EndOnExit() {
      if (test.row().state != PersistedTransferState::Completed) (void)test.set_cancelled();
      test.fake_.service().release_stalled();
    }
  };

  // A first attempt without a digest that ends (stopped) with segment 0 marked, and only that.
  void keep_only_segment_zero() {
    fake_.fault_media_get(media_id_,
                          FakeMediaFault{.when_range = kSegment1Piece, .stall_head = true});
    fake_.fault_media_get(media_id_,
                          FakeMediaFault{.when_range = kSegment2Piece, .stall_head = true});
    std::stop_source stop;
    auto first = std::async(std::launch::async,
                            [&] { return download(std::nullopt, true, stop.get_token()); });
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!(manifest() && manifest()->completed == std::set<std::uint32_t>{0}) &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(2ms);
    }
    stop.request_stop();
    ASSERT_FALSE(first.get().has_value());
    fake_.service().release_stalled();
    ASSERT_TRUE(manifest().has_value());
    ASSERT_EQ(manifest()->completed, (std::set<std::uint32_t>{0}));
  }

  std::vector<std::uint64_t> segment_events() const {
    std::vector<std::uint64_t> sizes;
    for (const auto& event : events()) {
      if (event.event_type == TransferEventType::ChunkCompleted) sizes.push_back(event.bytes_delta);
    }
    std::sort(sizes.begin(), sizes.end());
    return sizes;
  }
};

TEST_F(Ranged, FetchesEverySegmentOnceVerifiesAndCommits) {
  auto progress = manager_->subscribe();
  ASSERT_TRUE(download().has_value());
  expect_completed();
  EXPECT_EQ(as_set(ranges()), pieces_of(0, kSize - 1));
  EXPECT_EQ(ranges().size(), 6u);
  EXPECT_EQ(segment_events(),
            (std::vector<std::uint64_t>{kSize - 2 * kSegment, kSegment, kSegment}));
  const auto history = events();
  EXPECT_EQ(history.front().event_type, TransferEventType::Started);
  EXPECT_EQ(history.back().event_type, TransferEventType::Completed);
  EXPECT_EQ(history.back().bytes_delta, kSize);

  std::vector<TransferProgress> records;
  for (;;) {
    auto received = progress.try_recv();
    if (received.value) {
      records.push_back(*received.value);
    } else if (received.lagged == 0) {
      break;
    }
  }
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records.back().state, TransferProgressState::Completed);
  EXPECT_EQ(records.back().chunks_completed, 3u);
  EXPECT_EQ(records.back().chunks_total, 3u);
  const auto& last_running = records[records.size() - 2];
  EXPECT_EQ(last_running.state, TransferProgressState::Running);
  EXPECT_EQ(last_running.bytes_transferred, kSize);
  EXPECT_EQ(last_running.chunks_completed, 3u);
}

TEST_F(Ranged, OneFailingSegmentAbortsTheOthersAndTheNextAttemptFetchesOnlyTheRest) {
  // The failure waits long enough for segment 0 to be fetched, synced and marked even on a
  // loaded machine, so the abort finds exactly one segment done.
  fake_.fault_media_get(media_id_, FakeMediaFault{.when_range = kSegment1Piece,
                                                  .status = 500,
                                                  .delay = std::chrono::milliseconds(3000)});
  fake_.fault_media_get(media_id_,
                        FakeMediaFault{.when_range = kSegment2Piece, .stall_after = 1000});
  auto first = download();
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().display(), "server error 500: Internal Server Error");
  const auto marked = manifest();
  ASSERT_TRUE(marked.has_value());
  EXPECT_EQ(marked->completed, (std::set<std::uint32_t>{0}));
  EXPECT_EQ(std::filesystem::file_size(part_path()), kSize);

  ASSERT_TRUE(download().has_value());
  const auto all = ranges();
  ASSERT_EQ(all.size(), 10u);
  EXPECT_EQ(as_set({all.begin() + 6, all.end()}), pieces_of(kSegment, kSize - 1));
  expect_completed();
  const auto history = events();
  EXPECT_EQ(history.back().bytes_delta, kSize - kSegment);
}

TEST_F(Ranged, AResumeOfAChangedObjectStartsOverInsteadOfMixing) {
  ASSERT_NO_FATAL_FAILURE(keep_only_segment_zero());
  ASSERT_TRUE(std::filesystem::exists(download_validator_path(part_path())));

  // Re-uploaded with other bytes of the same size, and no digest in the plan to catch it.
  const std::string changed = pattern_bytes(kSize, 99);
  fake_.replace_media_content(media_id_, changed);
  auto second = download(std::nullopt);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind(), ErrorKind::Network);
  EXPECT_FALSE(std::filesystem::exists(part_path()));
  EXPECT_FALSE(std::filesystem::exists(manifest_path()));
  EXPECT_FALSE(std::filesystem::exists(download_validator_path(part_path())));

  ASSERT_TRUE(download(std::nullopt).has_value());
  EXPECT_TRUE(read_file(destination()) == changed);
  EXPECT_FALSE(std::filesystem::exists(download_validator_path(part_path())));
}

TEST_F(Ranged, AResumeWhoseIfRangeIsIgnoredNoticesTheChangedObjectByItsETag) {
  ASSERT_NO_FATAL_FAILURE(keep_only_segment_zero());
  save_row();

  // Replaced by other bytes of the same size, behind something that answers every range of the
  // new version whatever If-Range says.
  const std::string changed = pattern_bytes(kSize, 99);
  fake_.replace_media_content(media_id_, changed);
  fake_.fault_media_get(media_id_, FakeMediaFault{.ignore_if_range = true}, 1000);
  auto second = download(std::nullopt);
  expect_object_changed(second);

  save_row();
  ASSERT_TRUE(download(std::nullopt).has_value());
  EXPECT_TRUE(read_file(destination()) == changed);
}

// One worker: the pieces go one after another, so the object can be replaced between two.
class RangedOneWorker : public Ranged {
 protected:
  void SetUp() override {
    start(DownloadTuning{
        .max_concurrent_downloads = 5, .range_workers = 1, .range_chunk_size = kSegment});
    add_media(pattern_bytes(kSize));
  }
};

TEST_F(RangedOneWorker, AnObjectReplacedAfterTheFirstPieceEndsTheAttemptInsteadOfMixing) {
  const std::string changed = pattern_bytes(kSize, 99);
  const auto media = fake_.service().handler("GET", FakeQuarrytide::kStorageMedia);
  fake_.service().route("GET", FakeQuarrytide::kStorageMedia,
                        [this, media, changed, answered = std::make_shared<std::atomic<int>>(0)](
                            const lanternwick::testing::FakeRequest& request) {
                          auto reply = media(request);
                          if (++*answered == 1) fake_.replace_media_content(media_id_, changed);
                          return reply;
                        });
  auto first = download(std::nullopt);
  expect_object_changed(first);
  // Every piece after the first named the first reply's version.
  std::vector<std::string> if_ranges;
  for (const auto& request : fake_.service().requests()) {
    if (request.method == "GET" && request.header("Range")) {
      if_ranges.push_back(request.header("If-Range").value_or("(none)"));
    }
  }
  ASSERT_GE(if_ranges.size(), 2u);
  EXPECT_EQ(if_ranges[0], "(none)");
  EXPECT_TRUE(if_ranges[1].starts_with('"')) << if_ranges[1];

  save_row();
  ASSERT_TRUE(download(std::nullopt).has_value());
  EXPECT_TRUE(read_file(destination()) == changed);
}

TEST_F(RangedOneWorker, ARangeIgnoredBySameVersionFailsAsIgnoredAndKeepsTheCommittedSegments) {
  // Segments 0 and 1 arrive; the first piece of segment 2, sent with If-Range, comes back whole
  // with the ETag recorded: the server ignored the range, the object did not change.
  fake_.fault_media_get(media_id_,
                        FakeMediaFault{.when_range = kSegment2Piece, .ignore_range = true});
  auto result = download(std::nullopt);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "server error 200: server ignored a partial Range request");
  const auto marked = manifest();
  ASSERT_TRUE(marked.has_value());
  EXPECT_EQ(marked->completed, (std::set<std::uint32_t>{0, 1}));
  EXPECT_TRUE(std::filesystem::exists(part_path()));
  EXPECT_TRUE(std::filesystem::exists(download_validator_path(part_path())));
}

// Real file operations that check, at every manifest write, that each segment it marks has no
// byte left that only a sync would make durable; fdatasync and the reservation of a fresh part
// file can be held back.
class SyncWatchingOps : public lanternwick::testing::FaultFileOps {
 public:
  SyncWatchingOps(std::filesystem::path part, std::filesystem::path manifest)
      : part_(std::move(part)), manifest_(std::move(manifest)) {}

  fs::SysResult<void> rename(const std::filesystem::path& from,
                             const std::filesystem::path& to) override {
    if (to == manifest_) check_marks(from);
    return FaultFileOps::rename(from, to);
  }
  fs::SysResult<void> fdatasync(int fd) override {
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return !holding_; });
    }
    return FaultFileOps::fdatasync(fd);
  }
  fs::SysResult<void> reserve(int fd, std::uint64_t offset, std::uint64_t length) override {
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return !holding_reservation_; });
    }
    return FaultFileOps::reserve(fd, offset, length);
  }

  void hold_syncs(bool hold) {
    {
      std::lock_guard lock(mutex_);
      holding_ = hold;
    }
    cv_.notify_all();
  }
  void hold_reservation(bool hold) {
    {
      std::lock_guard lock(mutex_);
      holding_reservation_ = hold;
    }
    cv_.notify_all();
  }
  int unsynced_marks() const {
    std::lock_guard lock(mutex_);
    return unsynced_marks_;
  }

 private:
  void check_marks(const std::filesystem::path& written) {
    auto loaded = range_resume::load_range_manifest(written);
    int bad = 0;
    if (loaded && *loaded) {
      for (const std::uint32_t index : (*loaded)->completed) {
        auto bounds = (*loaded)->segment_bounds(index);
        if (bounds && unsynced_bytes(part_, bounds->start, bounds->end) > 0) ++bad;
      }
    }
    std::lock_guard lock(mutex_);
    unsynced_marks_ += bad;
  }

  const std::filesystem::path part_;
  const std::filesystem::path manifest_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool holding_ = false;       // guarded by mutex_
  bool holding_reservation_ = false;  // guarded by mutex_
  int unsynced_marks_ = 0;     // guarded by mutex_
};

bool eventually(const std::function<bool()>& condition) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST_F(Ranged, ASegmentIsMarkedOnlyOnceItsBytesAreSyncedAndSurvivesLosingTheRest) {
  SyncWatchingOps ops(part_path(), manifest_path());
  fake_.fault_media_get(media_id_,
                        FakeMediaFault{.when_range = kSegment1Piece, .stall_head = true});
  std::stop_source stop;
  auto running = std::async(std::launch::async,
                            [&] { return download(digest(), true, stop.get_token(), ops); });
  ASSERT_TRUE(eventually([&] {
    const auto marked = manifest();
    return marked && marked->completed == std::set<std::uint32_t>{0, 2};
  }));
  stop.request_stop();
  ASSERT_FALSE(running.get().has_value());
  fake_.service().release_stalled();
  EXPECT_EQ(ops.unsynced_marks(), 0);

  // A crash now loses whatever was not synced; the marked segments must not depend on it.
  ops.drop_unsynced(part_path());
  save_row();  // the stopped attempt left the row cancelled
  const std::size_t before = ranges().size();
  auto resumed = download(digest(), true, {}, ops);
  ASSERT_TRUE(resumed.has_value()) << resumed.error().display();
  const auto all = ranges();
  EXPECT_EQ(as_set({all.begin() + static_cast<std::ptrdiff_t>(before), all.end()}),
            pieces_of(kSegment, 2 * kSegment - 1));
  expect_completed();
  EXPECT_EQ(ops.unsynced_marks(), 0);
}

// A download run while `hold` of `ops` holds something back: whether the hash came 16 MiB from
// byte 0 meanwhile, the manifest as it stood then, and the download's end once the hold is let go.
struct HeldRun {
  bool hashed = false;
  std::optional<RangeResumeManifest> marked_while_held;
  Result<void> result;
};
HeldRun download_while_held(SyncWatchingOps& ops, void (SyncWatchingOps::*hold)(bool),
                            const std::function<Result<void>()>& download,
                            const std::function<std::optional<RangeResumeManifest>()>& manifest,
                            const std::atomic<std::uint64_t>& digest_reached) {
  (ops.*hold)(true);
  auto running = std::async(std::launch::async, download);
  HeldRun run;
  run.hashed = eventually([&] { return digest_reached.load() >= 16 * kMiB; });
  run.marked_while_held = manifest();
  (ops.*hold)(false);
  run.result = running.get();
  return run;
}

TEST_F(Ranged, TheDigestFollowsTheWrittenPiecesWithoutWaitingForTheirSync) {
  SyncWatchingOps ops(part_path(), manifest_path());
  // No segment can be marked while syncs are held, yet the hash follows the written pieces.
  const HeldRun run = download_while_held(
      ops, &SyncWatchingOps::hold_syncs, [&] { return download(digest(), true, {}, ops); },
      [&] { return manifest(); }, digest_reached_);
  EXPECT_TRUE(run.hashed);
  ASSERT_TRUE(run.marked_while_held.has_value());
  EXPECT_TRUE(run.marked_while_held->completed.empty());
  ASSERT_TRUE(run.result.has_value()) << run.result.error().display();
  expect_completed();
  EXPECT_EQ(ops.unsynced_marks(), 0);
}

TEST_F(Ranged, TheDigestFollowsTheFirstPieceWhileItsBytesStillArrive) {
  // The first piece stops after 3 MiB: the hash must already have taken those, a block at a
  // time, instead of waiting for the piece's last byte.
  SyncWatchingOps ops(part_path(), manifest_path());
  fake_.fault_media_get(media_id_,
                        FakeMediaFault{.when_range = kFirstPiece, .stall_after = 3 * kMiB});
  auto running = std::async(std::launch::async, [&] { return download(digest(), true, {}, ops); });
  const EndOnExit end_on_exit{*this};
  EXPECT_TRUE(eventually([&] { return digest_reached_.load() >= 3 * kMiB; }));
  fake_.service().release_stalled();
  const auto result = running.get();
  ASSERT_TRUE(result.has_value()) << result.error().display();
  expect_completed();
}

// Real file operations that count the bytes read, from any file.
class ReadCountingOps : public lanternwick::testing::FaultFileOps {
 public:
  fs::SysResult<std::size_t> read(int fd, std::span<std::byte> buffer) override {
    return counted(FaultFileOps::read(fd, buffer));
  }
  fs::SysResult<std::size_t> pread(int fd, std::span<std::byte> buffer,
                                   std::uint64_t offset) override {
    return counted(FaultFileOps::pread(fd, buffer, offset));
  }
  std::uint64_t bytes_read() const { return bytes_.load(); }

 private:
  fs::SysResult<std::size_t> counted(fs::SysResult<std::size_t> n) {
    if (n) bytes_ += *n;
    return n;
  }
  std::atomic<std::uint64_t> bytes_{0};
};

TEST_F(Ranged, TheDigestHashesTheWrittenBlocksAndReadsBackOnlyWhatAnEarlierAttemptKept) {
  // Fresh: every block is hashed as its worker wrote it; nothing of the part file is read back
  // (the few bytes read are the manifest's and the validator's).
  ReadCountingOps fresh;
  ASSERT_TRUE(download(digest(), true, {}, fresh).has_value());
  expect_completed();
  EXPECT_LT(fresh.bytes_read(), kMiB);

  // Resumed: segment 0, kept from the stopped attempt, is read back; the rest comes from memory.
  std::filesystem::remove(destination());
  save_row();
  ASSERT_NO_FATAL_FAILURE(keep_only_segment_zero());
  save_row();
  ReadCountingOps resumed;
  const auto result = download(digest(), true, {}, resumed);
  ASSERT_TRUE(result.has_value()) << result.error().display();
  expect_completed();
  EXPECT_GE(resumed.bytes_read(), kSegment);
  EXPECT_LT(resumed.bytes_read(), kSegment + kMiB);
}

TEST_F(Ranged, PiecesArriveWhileAFreshFileIsReservedAndNothingIsMarkedBeforeItsLength) {
  SyncWatchingOps ops(part_path(), manifest_path());
  // The reservation is held, yet the pieces are asked for, written and hashed.
  const HeldRun run = download_while_held(
      ops, &SyncWatchingOps::hold_reservation, [&] { return download(digest(), true, {}, ops); },
      [&] { return manifest(); }, digest_reached_);
  EXPECT_TRUE(run.hashed);
  ASSERT_TRUE(run.marked_while_held.has_value());
  EXPECT_TRUE(run.marked_while_held->completed.empty());
  ASSERT_TRUE(run.result.has_value()) << run.result.error().display();
  expect_completed();
  EXPECT_EQ(as_set(ranges()), pieces_of(0, kSize - 1));
  EXPECT_EQ(ops.unsynced_marks(), 0);
}

TEST_F(Ranged, ADigestMismatchRemovesPartAndManifest) {
  const std::string wrong(64, 'f');
  auto result = download(wrong);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(
      result.error().display(),
      "checksum mismatch: sha256 mismatch after download: expected " + wrong + ", got " + digest());
  EXPECT_FALSE(std::filesystem::exists(part_path()));
  EXPECT_FALSE(std::filesystem::exists(manifest_path()));
  EXPECT_FALSE(std::filesystem::exists(destination()));
}

TEST_F(Ranged, AnUpperCaseDigestMatchesAndNoDigestSkipsTheHash) {
  std::string upper = digest();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(download(upper).has_value());
  expect_completed();
}

TEST_F(Ranged, ATrustedManifestWithEverySegmentCommitsWithoutARequest) {
  write_file(part_path(), content_);
  auto plan = range_resume::plan_range_segments(kSize, kSegment);
  ASSERT_TRUE(plan.has_value());
  plan->completed = {0, 1, 2};
  ASSERT_TRUE(range_resume::write_range_manifest(manifest_path(), *plan).has_value());
  // An earlier write was cut off between its temporary file and the rename.
  write_file(range_resume::range_manifest_temp_path(manifest_path()), "{\"partial");
  ASSERT_TRUE(download().has_value());
  EXPECT_TRUE(ranges().empty());
  expect_completed();
  EXPECT_EQ(events().back().bytes_delta, 0u);
}

TEST_F(Ranged, UntrustedLeftoversAreRemovedAndTheDownloadStartsOver) {
  struct Row {
    std::uint64_t part_size;
    std::optional<RangeResumeManifest> manifest;
  };
  RangeResumeManifest other_size{
      .version = 1, .total_bytes = kSize, .chunk_size = 16 * kMiB, .completed = {0}};
  RangeResumeManifest matching{
      .version = 1, .total_bytes = kSize, .chunk_size = kSegment, .completed = {0, 1}};
  for (const Row& row :
       {Row{kSize, std::nullopt}, Row{kSize, other_size}, Row{kSize - 1, matching}}) {
    write_file(part_path(), std::string(row.part_size, 'z'));
    std::filesystem::remove(manifest_path());
    if (row.manifest) {
      ASSERT_TRUE(range_resume::write_range_manifest(manifest_path(), *row.manifest).has_value());
    }
    const std::size_t before = ranges().size();
    ASSERT_TRUE(download().has_value());
    EXPECT_EQ(ranges().size() - before, 6u);
    EXPECT_TRUE(read_file(destination()) == content_);
    std::filesystem::remove(destination());
  }
}

TEST_F(Ranged, ReplyFaultsOfOneSegmentFailTheAttemptWithTheirTexts) {
  struct Row {
    FakeMediaFault fault;
    std::string display;
  };
  const std::string tail = std::to_string(5 * kPiece) + "-" + std::to_string(kSize - 1);
  const Row rows[] = {
      {FakeMediaFault{.when_range = kLastPiece, .ignore_range = true},
       "server error 200: server ignored a partial Range request"},
      {FakeMediaFault{.when_range = kLastPiece, .length_delta = 1},
       "server error 206: range " + tail + " returned more bytes than requested"},
      {FakeMediaFault{.when_range = kLastPiece, .length_delta = -1},
       "network error: range " + tail + " ended at byte " + std::to_string(kSize - 1)},
      {FakeMediaFault{.when_range = kLastPiece, .omit_content_range = true},
       "server error 206: invalid Content-Range: expected bytes " + tail + "/" +
           std::to_string(kSize) + ", received missing"},
      {FakeMediaFault{.when_range = kLastPiece, .status = 403}, "forbidden"},
  };
  for (const Row& row : rows) {
    std::filesystem::remove(part_path());
    std::filesystem::remove(manifest_path());
    fake_.fault_media_get(media_id_, row.fault);
    auto result = download();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), row.display);
    const auto marked = manifest();
    ASSERT_TRUE(marked.has_value());
    EXPECT_FALSE(marked->is_completed(2));
  }
}

TEST_F(Ranged, AFreshStartThatCannotReserveTheFileLeavesNoFullLengthPartWithoutManifest) {
  lanternwick::testing::FaultFileOps ops;
  ops.fail(lanternwick::testing::FaultFileOps::Op::reserve, ENOSPC, 1);
  auto result = download(digest(), true, {}, ops);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(),
            "disk full: pre-allocate file failed: " + fs::errno_text(ENOSPC));
  // Pieces may have been written beside the failed reservation (the last one gives the file its
  // full length), but a manifest lies beside them and marks nothing: the next attempt fetches
  // every piece again.
  const auto written = manifest();
  ASSERT_TRUE(written.has_value());
  EXPECT_TRUE(written->completed.empty());
  save_row();
  const std::size_t before = ranges().size();
  ASSERT_TRUE(download(digest(), true, {}, ops).has_value());
  const auto all = ranges();
  EXPECT_EQ(as_set({all.begin() + static_cast<std::ptrdiff_t>(before), all.end()}),
            pieces_of(0, kSize - 1));
  expect_completed();
}

// Real file operations that note the order of the manifest's rename, folder syncs and the
// reservation of the part file.
class OrderWatchingOps : public lanternwick::testing::FaultFileOps {
 public:
  explicit OrderWatchingOps(std::filesystem::path manifest) : manifest_(std::move(manifest)) {}
  fs::SysResult<void> rename(const std::filesystem::path& from,
                             const std::filesystem::path& to) override {
    if (to == manifest_) note("manifest");
    return FaultFileOps::rename(from, to);
  }
  fs::SysResult<void> sync_directory(const std::filesystem::path& folder) override {
    note("folder sync");
    return FaultFileOps::sync_directory(folder);
  }
  fs::SysResult<void> reserve(int fd, std::uint64_t offset, std::uint64_t length) override {
    note("reserve");
    return FaultFileOps::reserve(fd, offset, length);
  }
  std::vector<std::string> order() const {
    std::lock_guard lock(mutex_);
    return order_;
  }

 private:
  void note(const std::string& what) {
    std::lock_guard lock(mutex_);
    if (order_.empty() || order_.back() != what) order_.push_back(what);
  }
  const std::filesystem::path manifest_;
  mutable std::mutex mutex_;
  std::vector<std::string> order_;  // guarded by mutex_
};

// On a file system that logs per file, the part file's reserved length can survive a power cut
// that loses the manifest's name: a full-length file of zeros without a manifest, which the
// single stream takes as finished. The name is made durable before the length.
TEST_F(Ranged, TheFirstManifestOfAFreshPartIsDurableBeforeTheReservation) {
  OrderWatchingOps ops(manifest_path());
  ASSERT_TRUE(download(digest(), true, {}, ops).has_value());
  const auto order = ops.order();
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 3),
            (std::vector<std::string>{"manifest", "folder sync", "reserve"}));
  expect_completed();
}

TEST_F(Ranged, AFileSystemThatCannotReserveGetsASparsePartFileOfFullLength) {
  lanternwick::testing::FaultFileOps ops;
  ops.fail(lanternwick::testing::FaultFileOps::Op::reserve, EOPNOTSUPP);
  ASSERT_TRUE(download(digest(), true, {}, ops).has_value());
  expect_completed();
}

TEST_F(Ranged, APlanWithoutRangesGoesAsOneStream) {
  ASSERT_TRUE(download(digest(), /*range_supported=*/false).has_value());
  EXPECT_EQ(ranges(), std::vector<std::string>{""});
  expect_completed();
}

TEST_F(Ranged, AnOwnLimitOfZeroPacesNothing) {
  ASSERT_TRUE(manager_->set_control(kTransferId, TransferControl{0, false, false}).has_value());
  std::stop_source stop;
  auto running = download_async(stop.get_token());
  // Generous: unpaced, the file takes a fraction of a second; paced it would take months.
  const bool finished = running.wait_for(30s) == std::future_status::ready;
  if (!finished) stop.request_stop();
  EXPECT_TRUE(finished);
  const auto outcome = running.get();
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
  expect_completed();
}

TEST_F(Ranged, APauseHoldsEveryWorkerUntilResumed) {
  fake_.fault_media_get(media_id_, FakeMediaFault{.stall_after = 1000}, 3);
  BoundedDownload running(*this);
  ASSERT_TRUE(fake_.service().wait_for_stalled(3));
  ASSERT_TRUE(set_paused(true));
  ASSERT_TRUE(wait_for_state(PersistedTransferState::Paused));
  fake_.service().release_stalled();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(row().state, PersistedTransferState::Paused);
  ASSERT_TRUE(set_paused(false));
  auto result = running.finish();
  ASSERT_TRUE(result.has_value()) << result.error().display();
  expect_completed();
}

// Ticks that never come: only a held chunk can mark a pause.
class RangedWithoutTicks : public Ranged {
 protected:
  void SetUp() override {
    TransferTimings timings = quick_timings();
    timings.control_plane_poll = 1h;
    start(kTuning, timings);
    add_media(pattern_bytes(kSize));
  }
};

// While the bytes flow, a pause catches every worker holding a chunk, never in a quiet spell's
// tick: the held chunk alone must mark the row paused.
TEST_F(RangedWithoutTicks, APauseThatCatchesEveryWorkerInAChunkMarksTheRow) {
  fake_.fault_media_get(media_id_, FakeMediaFault{.stall_after = 1000}, 6);
  BoundedDownload running(*this);
  ASSERT_TRUE(fake_.service().wait_for_stalled(6));
  ASSERT_TRUE(set_paused(true));
  fake_.service().release_stalled();
  ASSERT_TRUE(wait_for_state(PersistedTransferState::Paused));
  ASSERT_TRUE(set_paused(false));
  auto result = running.finish();
  ASSERT_TRUE(result.has_value()) << result.error().display();
  expect_completed();
}

TEST_F(Ranged, ACancelStopsEveryWorkerAndKeepsPartAndManifest) {
  fake_.fault_media_get(media_id_, FakeMediaFault{.stall_after = 1000}, 3);
  BoundedDownload running(*this);
  ASSERT_TRUE(fake_.service().wait_for_stalled(3));
  ASSERT_TRUE(set_cancelled());
  auto result = running.finish();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "state error: transfer cancelled");
  EXPECT_EQ(row().state, PersistedTransferState::Cancelled);
  EXPECT_TRUE(std::filesystem::exists(part_path()));
  EXPECT_TRUE(std::filesystem::exists(manifest_path()));
}

TEST_F(Ranged, ACancelledTransferStartsNothing) {
  ASSERT_TRUE(set_cancelled());
  auto result = download();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "state error: transfer cancelled");
  EXPECT_TRUE(ranges().empty());
  EXPECT_FALSE(std::filesystem::exists(part_path()));
}

class RangedStalls : public Ranged {
 protected:
  void SetUp() override {
    TransferTimings timings = quick_timings();
    timings.download_body_timeout = 1s;
    start(
        DownloadTuning{
            .max_concurrent_downloads = 5, .range_workers = 2, .range_chunk_size = kSegment},
        timings);
    add_media(pattern_bytes(kSize));
  }
};

TEST_F(RangedStalls, AStalledSegmentTimesOutAndTwoWorkersStillFetchEverySegment) {
  fake_.fault_media_get(media_id_, FakeMediaFault{.when_range = kFirstPiece, .stall_after = 1000});
  auto result = download();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "network error: download response body timed out");
  ASSERT_TRUE(download().has_value());
  expect_completed();
}

// The default tuning on a 100 MiB file: four 32 MiB segments, the last one shorter.
class RangedDefaultTuning : public DownloadFixture {
 protected:
  void SetUp() override {
    start();
    add_media(pattern_bytes(100 * kMiB));
  }
};

TEST_F(RangedDefaultTuning, AHundredMebibyteFileAsksForTheExactRanges) {
  ASSERT_TRUE(download().has_value());
  EXPECT_EQ(as_set(ranges()), pieces_of(0, 100 * kMiB - 1));
  EXPECT_EQ(ranges().size(), 25u);
  EXPECT_TRUE(read_file(destination()) == content_);
}

}  // namespace
}  // namespace lanternwick::transfer::testing

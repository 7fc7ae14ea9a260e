// Download batch planning against the stateful fake service: what a batch stores and starts, what
// refuses it, and that a refused batch leaves nothing behind.

#include <unistd.h>

#include <thread>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/transfer/download/free_space.h"
#include "tests/transfer/download_planning_support.h"

namespace lanternwick::testing {
namespace {

namespace stdfs = std::filesystem;
using state::PersistedTransferState;
using transfer::EnqueueDownloadResult;

// Folds both outcomes into one string, so a single EXPECT_EQ covers them: an unexpected success
// reads "ok" beside the wanted message. The display form puts the error's kind in front, as in
// "invalid input: ...", which is why the messages compared through here carry that prefix.
std::string error_text(const Result<EnqueueDownloadResult>& result) {
  return result ? "ok" : result.error().display();
}

// The stream is a temporary, so the file is flushed and closed when the statement ends. It makes
// no parent folders and reports no failure, so the folder has to exist before the call.
void write_file(const stdfs::path& path, const std::string& bytes = "user data") {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST_F(DownloadPlanningTest, BatchWithFoldersAndRepeatedIdsStoresOneQueuedTransferPerFile) {
  const std::string top = add_media("Intro.mov", std::nullopt, "0123456789");
  const std::string deep = add_media("clip.mov", "cuts/day 1", "abc");
  const std::string mid = add_media("notes.txt", "cuts", "");

  // Seven ids go in and three come out: the padded second one trims to `top`, the empty and the
  // blank one are dropped, and the last `deep` repeats an earlier id. What stays keeps the order
  // of first appearance: top, deep, mid.
  auto result = enqueue({top, "  " + top + "\t", "", "   ", deep, mid, deep}, "  Dailies  ");
  ASSERT_TRUE(result) << error_text(result);

  // The service was asked once, for the cleaned ids in their first order.
  const auto requests = create_requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto body = nlohmann::json::parse(requests[0].body);
  EXPECT_EQ(body["roomId"], kRoom);
  EXPECT_EQ(body["mediaIds"], nlohmann::json::array({top, deep, mid}));

  // A load can fail in two ways, so two checks are needed: the outer value says whether the store
  // could be read, the inner one whether it holds such a row. The row loads below do the same.
  auto job = store_->load_transfer_job(result->job_id);
  ASSERT_TRUE(job && *job);
  EXPECT_EQ((*job)->kind, state::TransferKind::Download);
  EXPECT_EQ((*job)->room_id, kRoom);
  EXPECT_EQ((*job)->label, "Dailies");
  EXPECT_EQ((*job)->destination_path, destination_.string());
  EXPECT_EQ((*job)->folder_path, std::nullopt);
  EXPECT_EQ((*job)->created_at, (*job)->updated_at);

  const struct {
    std::string media_id;
    stdfs::path target;
    std::string file_name;
    std::uint64_t size;
  } expected[] = {{top, destination_ / "Intro.mov", "Intro.mov", 10},
                  {deep, destination_ / "cuts" / "day 1" / "clip.mov", "clip.mov", 3},
                  {mid, destination_ / "cuts" / "notes.txt", "notes.txt", 0}};
  // The results, the recorded jobs and the table share one order, that of the cleaned ids, so
  // index i means the same file in all three. The sizes are the content lengths 10, 3 and 0: an
  // empty file still gets a row, a job and a slot.
  ASSERT_EQ(result->transfer_ids.size(), 3u);
  ASSERT_EQ(started_.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].file_name);
    const std::string& id = result->transfer_ids[i];
    auto row = store_->load_transfer(id);
    ASSERT_TRUE(row && *row);
    const state::PersistedTransfer& t = **row;
    EXPECT_EQ(t.kind, state::TransferKind::Download);
    EXPECT_EQ(t.job_id, result->job_id);
    // The stored remote id must be the download id the job carries. It is compared with the job
    // because the fake service issues it and the test has no fixed value for it.
    EXPECT_EQ(t.remote_id, started_[i].job.download_id);
    EXPECT_EQ(t.media_id, expected[i].media_id);
    EXPECT_EQ(t.transfer_strategy, "direct_r2_download");
    EXPECT_EQ(t.storage_backend, std::nullopt);
    EXPECT_EQ(t.room_id, kRoom);
    EXPECT_EQ(t.file_name, expected[i].file_name);
    EXPECT_EQ(t.local_path, expected[i].target.string());
    EXPECT_EQ(t.total_bytes, expected[i].size);
    EXPECT_EQ(t.transferred_bytes, 0u);
    EXPECT_EQ(t.state, PersistedTransferState::Queued);
    EXPECT_EQ(t.error, std::nullopt);
    EXPECT_EQ(t.attempts, 0u);
    EXPECT_EQ(manager_->control_for(id), transfer::TransferControl{});

    const transfer::DownloadJob& started = started_[i].job;
    EXPECT_EQ(started.transfer_id, id);
    EXPECT_EQ(started.media_id, expected[i].media_id);
    EXPECT_EQ(started.entry.media_id, expected[i].media_id);
    EXPECT_EQ(started.destination, expected[i].target);
    EXPECT_EQ(started.expected_bytes, expected[i].size);
    EXPECT_TRUE(started_[i].permit.held());
    EXPECT_FALSE(stdfs::exists(expected[i].target)) << "the planning writes no file";
  }
  // Planning makes the folders but no files: the target's folder is ready before its job runs.
  EXPECT_TRUE(stdfs::is_directory(destination_ / "cuts" / "day 1"));

  // One slot per file, carried by its job.
  EXPECT_EQ(manager_->queue_slots_available(), transfer::kQueueSlotCapacity - 3);
  // The recorded jobs own the permits, so destroying them is what gives the three slots back.
  started_.clear();
  EXPECT_EQ(manager_->queue_slots_available(), transfer::kQueueSlotCapacity);
}

// Each case breaks one path rule. Segments "..", "." and empty ones are refused, and a backslash
// splits segments just as a slash does. A leading separator or a drive letter makes a path
// absolute. The name with a null byte is built with an explicit length of 5, since a plain literal
// would end at "ev".
TEST_F(DownloadPlanningTest, HostilePathsFromTheServiceAreRefusedWithNothingWritten) {
  const struct {
    std::string name;
    std::optional<std::string> folder;
    std::string message;
  } cases[] = {
      {"../evil.mov", {}, "download manifest path contains an unsafe segment: ../evil.mov"},
      {"..", {}, "download manifest path contains an unsafe segment: .."},
      {"..", "sub", "download manifest path contains an unsafe segment: sub/.."},
      {"a\\..\\..\\evil", {}, "download manifest path contains an unsafe segment: a\\..\\..\\evil"},
      {"./evil", {}, "download manifest path contains an unsafe segment: ./evil"},
      {"evil/", {}, "download manifest path contains an unsafe segment: evil/"},
      {"a//evil", {}, "download manifest path contains an unsafe segment: a//evil"},
      {"/etc/evil", {}, "download manifest path must be relative: /etc/evil"},
      {"\\evil", {}, "download manifest path must be relative: \\evil"},
      {"C:evil.mov", {}, "download manifest path must be relative: C:evil.mov"},
      {"c:\\evil", {}, "download manifest path must be relative: c:\\evil"},
      {std::string("ev\0il", 5), {}, "download manifest path contains a null byte"},
      {" \t ", {}, "download manifest path is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The good file comes first on purpose: a planner that stored files while still checking the
    // rest would leave its row behind when the second one is refused.
    const std::string safe = add_media("fine.mov");
    const std::string hostile = add_media(c.name, c.folder);
    auto result = enqueue({safe, hostile});
    ASSERT_FALSE(result);
    // Compares the error value itself, so the message stands here without the kind's prefix that
    // the display form adds.
    EXPECT_EQ(result.error(), CoreError::invalid_input(c.message));
    expect_nothing_written();
  }
}

TEST_F(DownloadPlanningTest, TheWalkRefusesLinksFilesAndFoldersInTheWay) {
  TempDir outside;
  const struct {
    const char* label;
    // Stored as a function and run inside the loop, after the destination has been cleared, so no
    // case sees what an earlier one put there.
    std::function<void()> arrange;
    std::string message;
  } cases[] = {
      {"link as folder",
       [&] {
         stdfs::create_directories(destination_);
         stdfs::create_directory_symlink(outside.path(), destination_ / "cuts");
       },
       "invalid input: download destination contains a symbolic link: " +
           (destination_ / "cuts").string()},
      {"link as file",
       [&] {
         stdfs::create_directories(destination_ / "cuts");
         stdfs::create_symlink(outside / "x", destination_ / "cuts" / "clip.mov");
       },
       "invalid input: download destination contains a symbolic link: " +
           (destination_ / "cuts" / "clip.mov").string()},
      {"file exists",
       [&] {
         stdfs::create_directories(destination_ / "cuts");
         write_file(destination_ / "cuts" / "clip.mov");
       },
       "invalid input: download destination already exists: " +
           (destination_ / "cuts" / "clip.mov").string()},
      {"file as folder",
       [&] {
         stdfs::create_directories(destination_);
         write_file(destination_ / "cuts");
       },
       "invalid input: download folder path is not a directory: " +
           (destination_ / "cuts").string()},
  };
  const std::string clip = add_media("clip.mov", "cuts");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // remove_all deletes a symbolic link itself and does not go through it, so clearing the first
    // case leaves the outside folder in place.
    stdfs::remove_all(destination_);
    c.arrange();
    auto result = enqueue({clip});
    EXPECT_EQ(error_text(result), c.message);
    EXPECT_TRUE(store_->list_transfers()->empty());
    // Proves that no folder was made through the link. expect_nothing_written cannot be used here,
    // because the arranged links and files lie under the root.
    EXPECT_TRUE(stdfs::is_empty(outside.path()));
    EXPECT_TRUE(started_.empty());
  }
  // The destination itself may be a link the user chose: it is not examined.
  stdfs::remove_all(destination_);
  // The same outside folder now receives "cuts", which shows that the refusal covers links below
  // the destination, not the destination itself.
  stdfs::create_directory_symlink(outside.path(), destination_);
  auto through_link = enqueue({clip});
  EXPECT_TRUE(through_link) << error_text(through_link);
  EXPECT_TRUE(stdfs::is_directory(outside / "cuts"));
}

TEST_F(DownloadPlanningTest, PathsAreClaimedIgnoringLetterCase) {
  // Two files of one plan.
  const std::string a = add_media("Clip.mov", "Cuts");
  // Folder and file name both differ from the first file only in case, so both targets fold to
  // cuts/clip.mov. The message quotes the second file's spelling, since that is the one finding
  // the path taken.
  const std::string b = add_media("cLIP.MOV", "cuts");
  auto twice = enqueue({a, b});
  EXPECT_EQ(error_text(twice),
            "invalid input: download manifest maps more than one file to 'cuts/cLIP.MOV'");
  expect_nothing_written();

  // An unfinished download of a stored batch, even failed, owns its target; a completed or
  // cancelled one does not.
  const std::string c = add_media("Ünïcode.MOV");
  // The owner is written straight to the store. Its name begins with a small "ü" where the new
  // file has "Ü", so the match needs case folding beyond ASCII; lowering only A to Z would let
  // both through.
  state::PersistedTransfer owner;
  owner.id = "old";
  owner.kind = state::TransferKind::Download;
  owner.room_id = kRoom;
  owner.file_name = "ünïcode.mov";
  owner.local_path = (destination_ / "ünïcode.mov").string();
  owner.total_bytes = 10;
  const std::string owned_message = "invalid input: another transfer already owns '" +
                                    (destination_ / "Ünïcode.MOV").string() + "'";
  for (const auto state : {PersistedTransferState::Failed, PersistedTransferState::Paused}) {
    owner.state = state;
    ASSERT_TRUE(store_->save_transfer(owner));
    EXPECT_EQ(error_text(enqueue({c})), owned_message);
    // Removes the owner so that the next round saves it afresh in its new state.
    ASSERT_TRUE(store_->delete_transfer("old"));
  }
  // This case has to come last: once the batch is accepted, its own queued row owns the target and
  // would refuse a further attempt.
  owner.state = PersistedTransferState::Completed;
  ASSERT_TRUE(store_->save_transfer(owner));
  EXPECT_TRUE(enqueue({c}));
}

TEST_F(DownloadPlanningTest, TooLittleFreeSpaceIsRefusedWithNothingWritten) {
  // The two files need 600 + 400 = 1000 bytes. With the margin added, the volume set below is
  // exactly one byte short.
  const std::string a = add_media("a.mov", std::nullopt, std::string(600, 'a'));
  const std::string b = add_media("b.mov", "sub", std::string(400, 'b'));

  // The margin is the 64 MiB floor; the message shows the bytes without it.
  free_space_.set_free(1000 + transfer::kFreeSpaceMarginFloor - 1);
  EXPECT_EQ(error_text(enqueue({a, b})),
            "disk full: download needs 1000 bytes plus working space, but only " +
                std::to_string(1000 + transfer::kFreeSpaceMarginFloor - 1) +
                " bytes are available");
  // Free space is read at the destination, which by then has been created, and not at a file's
  // subfolder.
  EXPECT_EQ(free_space_.last_path, destination_);
  expect_nothing_written();

  // An unfinished download into the same folder counts with its bytes still to come; one into
  // another folder does not.
  state::PersistedTransfer earlier;
  earlier.id = "earlier";
  earlier.kind = state::TransferKind::Download;
  earlier.room_id = kRoom;
  earlier.file_name = "big.mov";
  earlier.local_path = (destination_ / "older" / "big.mov").string();
  // Of 5000 bytes 1000 have arrived, so 4000 are still to come; with the new batch's 1000 the need
  // becomes 5000.
  earlier.total_bytes = 5000;
  earlier.transferred_bytes = 1000;
  earlier.state = PersistedTransferState::Running;
  ASSERT_TRUE(store_->save_transfer(earlier));
  earlier.id = "elsewhere";
  // "downloads-2" begins with the same letters as "downloads", so a plain string prefix test would
  // count this row too and ask for 9000 bytes. Only whole path components may match.
  earlier.local_path = (root_ / "downloads-2" / "big.mov").string();
  ASSERT_TRUE(store_->save_transfer(earlier));
  free_space_.set_free(5000 + transfer::kFreeSpaceMarginFloor - 1);
  EXPECT_EQ(error_text(enqueue({a, b})),
            "disk full: download needs 5000 bytes plus working space, but only " +
                std::to_string(5000 + transfer::kFreeSpaceMarginFloor - 1) +
                " bytes are available");
  // Checks the job rows alone, as the two transfers saved above are still in the store.
  EXPECT_EQ(store_->list_transfer_jobs()->size(), 0u);
  // The folder the refused batch made stays: a stored download lies under it.
  EXPECT_TRUE(stdfs::is_directory(destination_));

  // One byte more than in the refused attempt. Free space equal to the need plus the margin is
  // enough.
  free_space_.set_free(5000 + transfer::kFreeSpaceMarginFloor);
  auto fits = enqueue({a, b});
  EXPECT_TRUE(fits) << error_text(fits);

  // A volume that cannot be read.
  free_space_.error = EIO;
  // A new file is needed: a.mov and b.mov are queued by now and own their targets, which is a
  // reason of its own to refuse them.
  const std::string c = add_media("c.mov");
  EXPECT_EQ(error_text(enqueue({c})), "io error: read free space for '" + destination_.string() +
                                          "' failed: " + fs::errno_text(EIO));
}

TEST_F(DownloadPlanningTest, AFullQueueIsRefusedBeforeTheServiceIsAsked) {
  const std::string a = add_media("a.mov");
  const std::string b = add_media("b.mov");
  // Leaves one slot free while the batch needs two. The reservation lives to the end of the test,
  // so the slots stay taken.
  auto held = manager_->reserve_queue_slots(transfer::kQueueSlotCapacity - 1);
  ASSERT_TRUE(held);

  auto full = enqueue({a, b});
  EXPECT_EQ(error_text(full),
            "invalid input: the transfer queue is full (10000 active files); wait for work to "
            "finish or clear stopped transfers before adding more");
  EXPECT_TRUE(create_requests().empty());
  // Still one: slots are taken for the whole batch or not at all, so a refused reservation does
  // not use up the last one.
  EXPECT_EQ(manager_->queue_slots_available(), 1u);
  // Slots are reserved before the destination is made, so a full queue leaves no folder.
  EXPECT_FALSE(stdfs::exists(destination_));

  auto one = enqueue({a});
  ASSERT_TRUE(one) << error_text(one);
  // A batch of one fits into the last slot, and the recorded job keeps it.
  EXPECT_EQ(manager_->queue_slots_available(), 0u);
}

TEST_F(DownloadPlanningTest, TheRequestItselfIsCheckedFirst) {
  // All 10001 ids are the same and would clean down to one, yet the batch is refused: the limit
  // applies to the list as given, before repeats are dropped.
  std::vector<std::string> too_many(transfer::kDownloadBatchLimit + 1, "same");
  EXPECT_EQ(error_text(enqueue(too_many)),
            "invalid input: a single download batch is limited to 10000 files");
  // U+3000 is the ideographic space. It counts as blank just like the ASCII one, so nothing is
  // left after cleaning.
  EXPECT_EQ(error_text(enqueue({"", "  ", "\u3000"})), "invalid input: media_ids is required");
  EXPECT_TRUE(create_requests().empty());
  expect_nothing_written();

  // 10000 ids are a batch: the service is asked for all of them.
  std::vector<std::string> most;
  for (std::size_t i = 0; i < transfer::kDownloadBatchLimit; ++i) {
    most.push_back("m" + std::to_string(i));
  }
  // The ids belong to no media, so the reply is set to an error; the request is recorded all the
  // same, and its body can be counted.
  fake_.fail_next("POST", FakeQuarrytide::kDownloadCreate, 403, "Download not allowed");
  EXPECT_EQ(error_text(enqueue(most)), "forbidden");
  const auto requests = create_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(requests[0].body)["mediaIds"].size(),
            transfer::kDownloadBatchLimit);
  // The batch had reserved as many slots as it has files, 10000, which is the whole queue; all of
  // them must be back after the refusal.
  expect_nothing_written();
}

TEST_F(DownloadPlanningTest, PlansThatDoNotMatchTheRequestAreRefused) {
  const std::string a = add_media("a.mov");
  const std::string b = add_media("b.mov");
  const struct {
    const char* label;
    // A vector, so that a list of one file stays a list: a braced single json would be copied
    // by some compilers and wrapped in an array by others.
    std::vector<nlohmann::json> files;
    // Left empty, the declared count is the real length of the list, so a case gets past the count
    // check and reaches the fault it is about.
    std::optional<std::size_t> file_count;
    std::string message;
  } cases[] = {
      {"empty", {}, {}, "invalid input: download manifest is empty"},
      {"count",
       {plan_file(a, "a.mov"), plan_file(b, "b.mov")},
       3,
       "state error: download manifest count mismatch: declared 3, received 2"},
      {"missing",
       {plan_file(a, "a.mov")},
       {},
       "state error: download manifest returned 1 of 2 requested files"},
      {"duplicate",
       {plan_file(a, "a.mov"), plan_file(a, "b.mov")},
       {},
       "state error: download manifest contains an unexpected or duplicate media id"},
      {"unexpected",
       {plan_file(a, "a.mov"), plan_file("other", "b.mov")},
       {},
       "state error: download manifest contains an unexpected or duplicate media id"},
      {"size",
       {plan_file(a, "a.mov"), plan_file(b, "b.mov", nullptr, "-1")},
       {},
       "invalid input: invalid numeric string '-1': invalid digit found in string"},
      {"overflow",
       {plan_file(a, "a.mov", nullptr, "18446744073709551615"), plan_file(b, "b.mov", nullptr, 1)},
       {},
       "invalid input: download batch size overflow"},
  };
  // Every case asks for the same two files, a and b. In "overflow" the first size is the largest
  // 64-bit value, so adding 1 would wrap the total to 0 and make the batch look tiny to the free
  // space check. That case also gives one size as a string and one as a number, and both are read.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    script_plan(c.files, c.file_count);
    EXPECT_EQ(error_text(enqueue({a, b})), c.message);
    expect_nothing_written();
  }

  // A URL that is not a transfer URL.
  nlohmann::json plain = plan_file(a, "a.mov");
  // Everything else in this entry is valid, so the scheme alone causes the refusal.
  plain["url"] = "ftp://example.com/a.mov";
  script_plan({plain, plan_file(b, "b.mov")});
  EXPECT_EQ(error_text(enqueue({a, b})), "invalid input: unsupported transfer URL scheme 'ftp'");
  expect_nothing_written();

  // A blank relative path falls back to the file name; a backslash is a separator.
  script_plan({plan_file(a, "a.mov", " \t"), plan_file(b, "b.mov", "sub\\clip.mov")});
  auto ok = enqueue({a, b});
  ASSERT_TRUE(ok) << error_text(ok);
  // The second target comes from its relative path alone: its file name, b.mov, appears nowhere in
  // it.
  EXPECT_EQ(started_[0].job.destination, destination_ / "a.mov");
  EXPECT_EQ(started_[1].job.destination, destination_ / "sub" / "clip.mov");
  EXPECT_EQ(started_[0].job.download_id, "dl-scripted");
}

TEST_F(DownloadPlanningTest, AFolderThatCannotBeMadeEndsTheBatchKeepingTheFilesBefore) {
  const std::string first = add_media("a.mov", "one");
  const std::string second = add_media("b.mov", "two");
  TempDir outside;
  // Between the walk and the folder's creation something puts a link where the second file's
  // folder goes: it is refused as no folder, not followed.
  on_start_ = [&](StartedDownload&) {
    // The hook runs when the first file's job is started, after the whole plan has been checked
    // and before the folder "two" is made. The fixture calls it with started_mutex_ held, so it
    // must not take that lock itself.
    stdfs::create_directory_symlink(outside.path(), destination_ / "two");
  };
  auto result = enqueue({first, second});
  EXPECT_EQ(error_text(result), "io error: create download folder failed for '" +
                                    (destination_ / "two").string() +
                                    "': " + fs::errno_text(ENOTDIR));
  // Had the link been followed, the second file's folder or data could have landed here.
  EXPECT_TRUE(stdfs::is_empty(outside.path()));
  // The job row and the first file stay, with its job running and holding its slot.
  auto transfers = store_->list_transfers();
  // An error this late does not undo the batch: each file is stored and started in turn, so what
  // came before the failing one is already handed over.
  ASSERT_TRUE(transfers);
  ASSERT_EQ(transfers->size(), 1u);
  EXPECT_EQ((*transfers)[0].media_id, first);
  EXPECT_EQ(store_->list_transfer_jobs()->size(), 1u);
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(manager_->queue_slots_available(), transfer::kQueueSlotCapacity - 1);

  // A file put there instead.
  started_.clear();
  // Replaces the earlier hook, which would fail on making the link "two" again. The new batch uses
  // folders of its own, "three" and "four", because that link is still there.
  on_start_ = [&](StartedDownload&) { write_file(destination_ / "four"); };
  const std::string third = add_media("c.mov", "three");
  const std::string fourth = add_media("d.mov", "four");
  EXPECT_EQ(error_text(enqueue({third, fourth})), "io error: create download folder failed for '" +
                                                      (destination_ / "four").string() +
                                                      "': " + fs::errno_text(ENOTDIR));
}

TEST_F(DownloadPlanningTest, ADestinationThatCannotBeMadeIsAnIoError) {
  // A regular file in the middle of the path means no folder can be made below it, which the
  // system reports as ENOTDIR.
  write_file(root_ / "file");
  destination_ = root_ / "file" / "downloads";
  const std::string a = add_media("a.mov");
  EXPECT_EQ(error_text(enqueue({a})), "io error: create destination failed for '" +
                                          destination_.string() + "': " + fs::errno_text(ENOTDIR));
  // The destination is made before the service is asked, so this failure costs no request. The
  // slot reserved even earlier has to be given back.
  EXPECT_TRUE(create_requests().empty());
  EXPECT_EQ(manager_->queue_slots_available(), transfer::kQueueSlotCapacity);
}

// A folder made for a batch is a new name in the folder above it: that folder is synced, so the
// files committed into the new folders later cannot outlive them in a power cut.
TEST_F(DownloadPlanningTest, EveryFolderMadeIsSyncedIntoTheFolderAboveIt) {
  // Two levels are missing here, "new" and "downloads", so the destination itself brings more than
  // one new folder to sync.
  destination_ = root_ / "new" / "downloads";
  const std::string deep = add_media("clip.mov", "cuts/day 1", "abc");
  auto result = enqueue({deep});
  ASSERT_TRUE(result) << error_text(result);
  // These are the four folders that gained an entry: the root gained "new", "new" gained
  // "downloads", "downloads" gained "cuts", and "cuts" gained "day 1". The last, "day 1", is not
  // listed because nothing was made inside it.
  for (const stdfs::path& above :
       {root_.path(), root_ / "new", destination_, destination_ / "cuts"}) {
    EXPECT_TRUE(free_space_.folder_synced(above)) << above << " was not synced";
  }
}

// A sync the disk failed may have lost the new folder: the batch stops there, as when the folder
// cannot be made. A folder that cannot be synced at all on its file system only loses that.
TEST_F(DownloadPlanningTest, AFolderSyncTheDiskFailedEndsTheBatch) {
  destination_ = root_ / "downloads";
  const std::string a = add_media("a.mov", "one");
  // From here on each folder sync reports this error, after the folder has already been made.
  free_space_.folder_sync_error = EIO;
  EXPECT_EQ(error_text(enqueue({a})), "io error: create destination failed for '" +
                                          destination_.string() + "': " + fs::errno_text(EIO));
  // The destination whose sync failed is taken away again, as the root must be empty.
  expect_nothing_written();

  // With the destination already there, the batch does not have to make it, and the failure moves
  // on to the first folder below.
  stdfs::create_directory(destination_);
  EXPECT_EQ(error_text(enqueue({a})), "io error: create download folder failed for '" +
                                          (destination_ / "one").string() +
                                          "': " + fs::errno_text(EIO));

  // EINVAL is how a file system says it cannot sync a folder at all. It is tolerated, unlike EIO,
  // which means that a write may be lost.
  free_space_.folder_sync_error = EINVAL;
  const std::string b = add_media("b.mov", "two");
  auto planned = enqueue({b});
  EXPECT_TRUE(planned) << error_text(planned);
}

TEST_F(DownloadPlanningTest, ServiceErrorsPassThroughAndReleaseTheSlots) {
  const std::string a = add_media("a.mov");
  // The refusal arrives when the slot is reserved and the destination made, so the check at the
  // end covers undoing both.
  fake_.fail_next("POST", FakeQuarrytide::kDownloadCreate, 403, "Download not allowed");
  auto refused = enqueue({a});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Forbidden);
  expect_nothing_written();
}

TEST_F(DownloadPlanningTest, ConcurrentBatchesForTheSameFileCannotBothClaimIt) {
  const std::string a = add_media("a.mov");
  // Each entry starts as an error that no planner returns, so a thread that left its entry unset
  // would fail the message check below.
  std::vector<Result<EnqueueDownloadResult>> results(4, fail(CoreError::unknown("not run")));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // Each thread writes only its own element and the vector is not resized, so no lock is needed.
    // The index is captured by value because the loop goes on changing it.
    threads.emplace_back([&, i] { results[i] = enqueue({a}); });
  }
  for (std::thread& t : threads) t.join();
  int planned = 0;
  for (const auto& r : results) {
    if (r) {
      ++planned;
    } else {
      // A loser must fail for this reason and no other: the check for an owner and the storing of
      // the row happen under one lock, so it finds the winner's row.
      EXPECT_EQ(r.error().display(), "invalid input: another transfer already owns '" +
                                         (destination_ / "a.mov").string() + "'");
    }
  }
  EXPECT_EQ(planned, 1);
  EXPECT_EQ(store_->list_transfers()->size(), 1u);
}

TEST_F(DownloadPlanningTest, OnlyTheChecksAgainstTheStoreWaitForThePlanningLock) {
  const std::string a = add_media("a.mov");
  // The test holds the lock itself, so the planner has to run on a second thread and stops at the
  // point where it needs the lock.
  auto held = manager_->planning_lock().try_lock();
  ASSERT_TRUE(held);
  std::stop_source stop;
  std::optional<Result<EnqueueDownloadResult>> result;
  std::thread planner([&] {
    transfer::DownloadPlanningHooks with_stop = hooks();
    // The stop token is the way to end the wait, as the lock stays held until after the join.
    with_stop.stop = stop.get_token();
    result = transfer::enqueue_download_batch(
        *manager_, transfer::DownloadBatch{kRoom, {a}, destination_, std::nullopt, {}}, with_stop);
  });
  // The slots, the destination and the service's plan come before the lock.
  while (manager_->planning_lock().waiters() == 0) std::this_thread::yield();
  // Seeing a waiter means the planner has finished all its earlier steps and is standing still, so
  // these checks do not race with it.
  EXPECT_EQ(create_requests().size(), 1u);
  EXPECT_EQ(manager_->queue_slots_available(), transfer::kQueueSlotCapacity - 1);
  EXPECT_TRUE(stdfs::is_directory(destination_));
  // Must come before the join: the lock is still held here, and without the stop the planner would
  // wait for it forever.
  stop.request_stop();
  planner.join();
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error(), CoreError::state("download planning cancelled"));
  // A planner that gave up cannot take its folder away without the lock: it stays, empty.
  held.reset();
  EXPECT_TRUE(stdfs::is_directory(destination_));
  EXPECT_TRUE(store_->list_transfers()->empty());
  // The slot comes back although the folder stays: giving back a permit does not need the planning
  // lock.
  EXPECT_EQ(manager_->queue_slots_available(), transfer::kQueueSlotCapacity);
}

TEST_F(DownloadPlanningTest, TheManagerPlansOnTheRealFileSystem) {
  const std::string a = add_media("a.mov", "sub");
  // Goes through the manager's own entry point without the recording hooks, so the job is not held
  // back by the test. Only what planning fixes is checked below; state and byte counts are left
  // out, as a running job may change them.
  auto result = manager_->enqueue_downloads(kRoom, {a}, destination_, "  Mine ");
  ASSERT_TRUE(result) << error_text(result);
  ASSERT_EQ(result->transfer_ids.size(), 1u);
  auto job = store_->load_transfer_job(result->job_id);
  ASSERT_TRUE(job && *job);
  EXPECT_EQ((*job)->label, "Mine");
  auto row = store_->load_transfer(result->transfer_ids[0]);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->local_path, (destination_ / "sub" / "a.mov").string());
  EXPECT_TRUE(stdfs::is_directory(destination_ / "sub"));
}

}  // namespace
}  // namespace lanternwick::testing

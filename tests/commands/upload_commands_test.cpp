// The upload enqueue commands through the command harness: a temporary tree, the real store of
// the harness's application state, and the fake service for the uploads that run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/groups/upload_commands.h"
#include "core/transfer/queue/queue_slots.h"
#include "core/transfer/upload/upload_batch.h"
#include "core/transfer/upload/upload_enqueue.h"
#include "tests/commands/transfer_rows.h"
#include "tests/support/command_harness.h"

namespace lanternwick::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Follows a selection of local paths through enqueue_upload and enqueue_upload_many into stored
// rows and jobs, and in some tests on to the finished upload. A typical test writes files into a
// temporary tree, takes the upload gate's permits so that queued jobs park, calls the command, and
// compares its answer with the store. Where the permits are given back or were never taken, the
// jobs run against the fake service and the test polls for the outcome. Queue slots are counted
// apart from gate permits: a parked upload still holds its slot.
constexpr const char* kEmail = "ada@example.com";

// Creates missing parent folders and replaces the content of an existing file. Empty bytes still
// create the file, which is how the tests make the empty files that get refused.
void write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Polls every 5 ms, testing the predicate before the deadline, so a condition that already holds
// returns without sleeping. A timeout only returns false; the caller has to assert on the result.
template <class Predicate>
bool eventually(Predicate done, std::chrono::seconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Gives each test its own tree, store and fake service with one user and one room. Nobody is
// signed in at the start, so a test whose uploads must reach the service calls sign_in() first.
// Tests that read rows as saved call hold_upload_gate() before they queue anything, since a job
// may start as soon as its file is queued.
class UploadCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeUser user;
    user.id = "u1";
    user.email = kEmail;
    user.password = "pw";
    harness_.service().add_user(user);
    FakeRoom room;
    room.id = "room-1";
    room.name = "Dailies";
    harness_.service().add_room(room);
  }

  // Stores tokens issued by the fake service itself, so no login command has to run first.
  void sign_in() {
    harness_.state().api.store_account_session(harness_.service().issue_access_token(kEmail),
                                               harness_.service().issue_refresh_token(kEmail));
  }

  // Every queued job parks in the upload gate, so rows stay as the command saved them.
  void hold_upload_gate() {
    // The permits must use up the gate. If it had more than three, jobs would start and change the
    // rows while a test reads them.
    for (int i = 0; i < 3; ++i) {
      auto permit = harness_.state().transfers.upload_gate().try_acquire();
      ASSERT_TRUE(permit);
      gate_permits_.push_back(std::move(*permit));
    }
  }

  // Joins without normalising, so odd spellings of a path reach the command as written.
  std::string at(const std::string& relative) const { return (tree_.path() / relative).native(); }

  // Leaves folderPath and label out of the input when they are not given, instead of sending null.
  // The input travels as JSON text, and dump() throws on bytes that are not UTF-8, so raw file
  // names of that kind cannot be passed through here.
  CommandReply many(const json& paths, std::optional<std::string> folder = std::nullopt,
                    std::optional<std::string> label = std::nullopt) {
    json input{{"roomId", "room-1"}, {"paths", paths}};
    if (folder) input["folderPath"] = *folder;
    if (label) input["label"] = *label;
    return harness_.call("enqueue_upload_many", json{{"input", input}}.dump());
  }

  CommandReply one(const std::string& path, std::optional<std::string> folder = std::nullopt) {
    json input{{"roomId", "room-1"}, {"path", path}};
    if (folder) input["folderPath"] = *folder;
    return harness_.call("enqueue_upload", json{{"input", input}}.dump());
  }

  state::TransferStore& store() { return *harness_.state().store; }
  std::size_t job_count() { return store().list_transfer_jobs()->size(); }
  std::size_t transfer_count() { return store().list_transfers()->size(); }

  // Declared first and therefore destroyed last, after the harness has shut down and the permits
  // are gone.
  TempDir tree_;
  // Outlives the harness: given back only once the engine is shut down, so that no parked job
  // starts during the teardown.
  std::vector<transfer::ConcurrencyPermit> gate_permits_;
  CommandHarness harness_;
};

TEST_F(UploadCommandsTest, PathListCleaning) {
  json blanks = json::array();
  // 10,000 blanks and one real path make 10,001 entries. The limit counts the list as given,
  // before blanks are dropped, so this is refused although one path would be left.
  for (int i = 0; i < 10000; ++i) blanks.push_back(i % 2 ? " " : "\t");
  blanks.push_back(at("a.bin"));
  EXPECT_EQ(many(blanks).error(),
            "A single upload batch is limited to 10,000 files. Split this selection by shot or "
            "folder and queue each group separately.");
  // The list is not empty, but nothing remains after trimming; the ideographic space U+3000 counts
  // as blank too.
  EXPECT_EQ(many(json::array({"", " \u3000 "})).error(), "No upload files were provided.");
  EXPECT_EQ(job_count(), 0u);

  // Paths are trimmed, including the no-break space after /b, and blanks and repeats are dropped
  // with the first occurrence kept. Letter case matters, so /a and /A both stay.
  auto cleaned = commands::normalize_upload_paths({" /a ", "/a", "/A", "", "/b\u00a0"});
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(*cleaned, (std::vector<std::string>{"/a", "/A", "/b"}));
  // The limit is inclusive: 10,000 entries pass, even when they are all the same path.
  std::vector<std::string> exactly(10000, "/same");
  EXPECT_TRUE(commands::normalize_upload_paths(exactly));
}

TEST_F(UploadCommandsTest, Labels) {
  hold_upload_gate();
  write(tree_.path() / "one.mov", "1");
  write(tree_.path() / "Day 1" / "a.mov", "a");
  write(tree_.path() / "Day 1" / ".DS_Store", "x");
  write(tree_.path() / "Day 1" / "b.mov", "b");
  struct Case {
    json paths;
    std::optional<std::string> label;
    std::string expected;
  };
  // A label that is blank after trimming counts as none. Without a label, one selected path gives
  // its own name, also with a trailing slash, and several paths give a file count. The count is
  // taken after expansion: Day 1 holds two files besides the ignored .DS_Store, and one.mov makes
  // 3. The last case selects two paths of which one is ignored, so it reads "1 files": the number
  // of paths picks the form, not the number of files.
  const Case cases[] = {
      {json::array({at("one.mov")}), "  \u2003 ", "one.mov"},
      {json::array({at("one.mov")}), "  Mine  ", "Mine"},
      {json::array({at("Day 1") + "/"}), std::nullopt, "Day 1"},
      {json::array({at("Day 1"), at("one.mov")}), std::nullopt, "3 files"},
      {json::array({at("one.mov"), at("Day 1/.DS_Store")}), std::nullopt, "1 files"},
  };
  for (const Case& c : cases) {
    auto reply = many(c.paths, std::nullopt, c.label);
    ASSERT_TRUE(reply.ok) << reply.json;
    EXPECT_EQ(reply.value()["label"], c.expected) << c.paths.dump();
    // The stored job must carry the same label as the answer.
    auto job = store().load_transfer_job(reply.value()["jobId"].get<std::string>());
    ASSERT_TRUE(job && *job);
    EXPECT_EQ((*job)->label, c.expected);
  }
}

TEST_F(UploadCommandsTest, ABatchIntoThreeFreeSlots) {
  hold_upload_gate();
  // Takes 9,997 of the 10,000 slots, which leaves three for the five files below.
  auto taken = harness_.state().transfers.reserve_queue_slots(9997);
  ASSERT_TRUE(taken);
  for (int i = 1; i <= 5; ++i) write(tree_.path() / "shoot" / ("f" + std::to_string(i)), "12345");
  std::vector<std::string> files;
  for (int i = 1; i <= 5; ++i) files.push_back(at("shoot/f" + std::to_string(i)));
  auto reply = many(files, " Client\\Shoots/ ");
  ASSERT_TRUE(reply.ok) << reply.json;
  const json answer = reply.value();
  ASSERT_EQ(answer["queued"].size(), 3u);
  ASSERT_EQ(answer["failed"].size(), 2u);
  // Slots are handed out in the order of the list: f1 to f3 get one, f4 and f5 are refused one by
  // one while the batch itself succeeds.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(answer["queued"][i]["path"], files[i]);
    EXPECT_EQ(answer["queued"][i]["folderPath"], "Client/Shoots");
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(answer["failed"][i]["path"], files[3 + i]);
    EXPECT_EQ(answer["failed"][i]["error"], "invalid input: " + transfer::queue_full_message());
  }
  EXPECT_EQ(harness_.state().transfers.queue_slots_available(), 0u);

  auto job = store().load_transfer_job(answer["jobId"].get<std::string>());
  ASSERT_TRUE(job && *job);
  EXPECT_EQ((*job)->folder_path, " Client\\Shoots/ ") << "the job keeps the input as given";
  // The file's own time is read here to compare it with the row, which stores it as nanoseconds
  // since the epoch: seconds times 1,000,000,000 plus the nanosecond part, so 2 s and 5 ns give
  // 2000000005. The seconds are widened to 64 bits before the multiplication.
  struct stat st {};
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  auto row = store().load_transfer(answer["queued"][0]["transferId"].get<std::string>());
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->state, state::PersistedTransferState::Queued);
  EXPECT_EQ((*row)->job_id, (*job)->id);
  EXPECT_EQ((*row)->file_name, "f1");
  EXPECT_EQ((*row)->local_path, files[0]);
  EXPECT_EQ((*row)->folder_path, "Client/Shoots");
  EXPECT_EQ((*row)->total_bytes, 5u);
  EXPECT_EQ((*row)->source_modified_ns,
            std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec);
  EXPECT_EQ((*row)->transferred_bytes, 0u);
  EXPECT_EQ((*row)->attempts, 0u);
  EXPECT_EQ((*row)->error, std::nullopt);
  // A queued row also has a live control in the manager, not just its record in the store.
  EXPECT_TRUE(harness_.state().transfers.control_for((*row)->id));
  EXPECT_EQ(transfer_count(), 3u);

  // The refused files gave their slots back: freeing the held ones makes room for exactly those.
  taken->clear();
  // The three parked uploads still hold their slots, so 10,000 minus 3 are free. A slot leaked by
  // f4 or f5 would make this number smaller.
  EXPECT_EQ(harness_.state().transfers.queue_slots_available(), 9997u);
}

TEST_F(UploadCommandsTest, ABatchOfSeveralRunsQueuesEveryFileInOrderBeforeItAnswers) {
  hold_upload_gate();
  // Two full runs and a short one, with a refused file inside the second.
  const std::size_t count = 2 * transfer::kUploadBatchRows + 1;
  const std::size_t refused = transfer::kUploadBatchRows + 7;
  commands::UploadManyInput input;
  input.room_id = "room-1";
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = "many/f" + std::to_string(i);
    // The empty file is the one that gets refused.
    write(tree_.path() / name, i == refused ? "" : "x");
    input.paths.push_back(at(name));
  }
  // Copied because the input is moved into the call, and the checks below need the paths.
  const std::vector<std::string> paths = input.paths;
  const transfer::TransferManager& manager = harness_.state().transfers;
  // Called directly instead of through JSON, so the typed result can be compared field by field.
  auto result = commands::enqueue_upload_many(manager, harness_.state().auth, std::move(input));
  ASSERT_TRUE(result) << result.error();

  ASSERT_EQ(result->failed.size(), 1u);
  EXPECT_EQ(result->failed[0].path, paths[refused]);
  ASSERT_EQ(result->queued.size(), count - 1);
  EXPECT_EQ(manager.live_jobs(), count - 1) << "every run has its jobs when the batch answers";
  std::set<std::string> ids;
  // i walks the given paths and q the queued results. q stands still at the refused file, which
  // keeps the two lists aligned and proves that the order survives the gap.
  for (std::size_t i = 0, q = 0; i < count; ++i) {
    if (i == refused) continue;
    const auto& queued = result->queued[q++];
    EXPECT_EQ(queued.path, paths[i]);
    EXPECT_TRUE(manager.control_for(queued.transfer_id)) << queued.path;
    ids.insert(queued.transfer_id);
  }
  // A set drops repeats, so its size shows that no two files share a transfer id, also across
  // runs.
  EXPECT_EQ(ids.size(), count - 1);
  auto rows = store().list_transfers();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), count - 1);
  for (const auto& row : *rows) {
    EXPECT_TRUE(ids.contains(row.id));
    EXPECT_EQ(row.job_id, result->job_id);
    EXPECT_EQ(row.total_bytes, 1u);
  }
  // Only the queued files keep a slot; the one taken for the refused file must be free again.
  EXPECT_EQ(manager.queue_slots_available(), transfer::kQueueSlotCapacity - (count - 1));
}

TEST_F(UploadCommandsTest, EveryFileRefusedLeavesNoJob) {
  write(tree_.path() / "s" / "empty", "");
  // Opening a FIFO for reading blocks until a writer appears, so the command has to judge it by
  // its type and not by trying to read it.
  ASSERT_EQ(::mkfifo(at("s/pipe").c_str(), 0600), 0);
  auto reply = many(json::array({at("s")}));
  ASSERT_TRUE(reply.ok) << reply.json;
  const json answer = reply.value();
  EXPECT_EQ(answer["queued"], json::array());
  ASSERT_EQ(answer["failed"].size(), 2u);
  std::vector<std::string> errors{answer["failed"][0]["error"], answer["failed"][1]["error"]};
  // Both files come from a folder walk, whose order is the file system's, so the texts are sorted
  // before the comparison.
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(errors, (std::vector<std::string>{"Empty files cannot be uploaded.",
                                              "Only regular files can be uploaded."}));
  auto job = store().load_transfer_job(answer["jobId"].get<std::string>());
  // Two levels are checked: the load itself succeeds, and the optional inside it is empty because
  // there is no such job.
  ASSERT_TRUE(job);
  EXPECT_FALSE(*job) << "the job was deleted again";
  EXPECT_EQ(job_count(), 0u);
}

TEST_F(UploadCommandsTest, FilesChangedBetweenTheScanAndTheirCheck) {
  hold_upload_gate();
  write(tree_.path() / "b" / "emptied", "bytes");
  write(tree_.path() / "b" / "deleted", "bytes");
  write(tree_.path() / "b" / "kept", "bytes");
  write(tree_.path() / "b" / "linked", "bytes");
  // The session restore runs between the scan and the checks; its held reply is the gap.
  harness_.secrets().values[std::string(auth::kRefreshTokenKey)] = "stored-refresh";
  // The stored origin has to go with the stored token; here it is the fake service's own.
  harness_.secrets().values[std::string(auth::kRefreshTokenOriginKey)] =
      harness_.service().origin();
  harness_.service().hold_next_reply("POST", FakeQuarrytide::kRefresh);
  // Started without waiting, because the command cannot finish while the refresh reply is held.
  auto pending = harness_.start(
      "enqueue_upload_many", json{{"input", {{"roomId", "room-1"}, {"paths", {at("b")}}}}}.dump());
  // Once the refresh request is stalled, the scan has already listed all four files. Changing them
  // earlier would let the scan see the new state and miss the case under test.
  ASSERT_TRUE(harness_.service().service().wait_for_stalled(1));
  ::truncate(at("b/emptied").c_str(), 0);
  fs::remove(at("b/deleted"));
  fs::remove(at("b/linked"));
  fs::create_symlink(at("b/kept"), at("b/linked"));
  // Has to come before pending.get(), which would otherwise wait for a command that is itself
  // waiting for this reply.
  harness_.service().service().release_stalled();
  const CommandReply reply = pending.get();
  ASSERT_TRUE(reply.ok) << reply.json;
  const json answer = reply.value();
  // Keyed by path because the walk's order is not fixed.
  std::map<std::string, std::string> failed;
  for (const auto& f : answer["failed"]) failed[f["path"]] = f["error"];
  EXPECT_EQ(failed, (std::map<std::string, std::string>{
                        {at("b/deleted"), "read file metadata failed: No such file or directory"},
                        {at("b/emptied"), "Empty files cannot be uploaded."},
                        {at("b/linked"), "Symbolic links cannot be uploaded."}}));
  // The link's target is queued in its own right; the link beside it is refused without being
  // followed.
  ASSERT_EQ(answer["queued"].size(), 1u);
  EXPECT_EQ(answer["queued"][0]["path"], at("b/kept"));
}

TEST_F(UploadCommandsTest, RefusedFilesOfABatchDoNotHoldUpClearingFinishedTransfers) {
  hold_upload_gate();
  save_row(store(), transfer_row("finished", state::TransferKind::Upload,
                                 state::PersistedTransferState::Completed));
  write(tree_.path() / "empty-1", "");
  write(tree_.path() / "empty-2", "");
  write(tree_.path() / "good.mov", "bytes");
  const transfer::TransferManager& manager = harness_.state().transfers;

  // "Clear finished" from another thread while the batch is between refused files: it must not
  // wait for the batch to reach a file that passes.
  std::vector<bool> cleared_at_once;
  // Kept past the hook: a clearing still blocked must not be waited for on the batch's thread.
  std::vector<std::future<Result<std::size_t>>> clearings;
  commands::UploadBatchHooks hooks;
  // The hook runs on the batch's own thread, between one file's check and the next. If the batch
  // held a lock that clearing needs, the wait would time out after five seconds and record false,
  // so the test fails instead of hanging.
  hooks.checked = [&](const fs::path&, bool refused) {
    if (!refused) return;
    clearings.push_back(
        std::async(std::launch::async, [&] { return manager.clear_completed(); }));
    cleared_at_once.push_back(clearings.back().wait_for(std::chrono::seconds(5)) ==
                              std::future_status::ready);
  };
  commands::UploadManyInput input;
  input.room_id = "room-1";
  input.paths = {at("empty-1"), at("empty-2"), at("good.mov")};
  auto result =
      commands::enqueue_upload_many(manager, harness_.state().auth, std::move(input), {}, hooks);
  ASSERT_TRUE(result) << result.error();
  // One entry for each empty file; the hook returns early for good.mov.
  EXPECT_EQ(cleared_at_once, (std::vector<bool>{true, true}));
  EXPECT_EQ(result->failed.size(), 2u);
  ASSERT_EQ(result->queued.size(), 1u);
  // The clearing did its work as well: the finished row is gone.
  EXPECT_FALSE(store().load_transfer("finished").value().has_value());
  auto job = store().load_transfer_job(result->job_id);
  ASSERT_TRUE(job && *job) << "the batch's job outlives the prunes that ran before its first file";
  auto row = store().load_transfer(result->queued[0].transfer_id);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->job_id, result->job_id);
}

TEST_F(UploadCommandsTest, SingleFileRefusals) {
  write(tree_.path() / "dir" / "f", "x");
  write(tree_.path() / "target", "x");
  fs::create_symlink(at("target"), at("link"));
  write(tree_.path() / "plain", "x");
  // The link is refused although its target is an ordinary file. Bad choices of path read "invalid
  // input", while failures of the file system read "io error" with the system's own text. The last
  // path ends in "..", which leaves no file name to upload under.
  const std::pair<std::string, std::string> cases[] = {
      {at("dir"), "invalid input: file_path must reference a regular file"},
      {at("link"), "invalid input: symlinks cannot be uploaded; choose the original file"},
      {at("missing"), "io error: read file metadata failed: No such file or directory"},
      {at("plain/inner"), "io error: read file metadata failed: Not a directory"},
      {at("dir") + "/..", "invalid input: file_path has no filename"},
  };
  for (const auto& [path, error] : cases) EXPECT_EQ(one(path).error(), error) << path;
  EXPECT_EQ(job_count(), 0u) << "refused before the job step";
  // A refusal must not keep a queue slot, so the full capacity is free after all five.
  EXPECT_EQ(harness_.state().transfers.queue_slots_available(), transfer::kQueueSlotCapacity);
}

TEST_F(UploadCommandsTest, SingleFileBefore1970KeepsItsJob) {
  write(tree_.path() / "old.mov", "old");
  // The first entry is the access time, the second the modification time; -86400 seconds is
  // exactly one day before the epoch.
  const struct timespec times[2] = {{-86400, 0}, {-86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, at("old.mov").c_str(), times, 0), 0);
  EXPECT_EQ(one(at("old.mov")).error(),
            "invalid input: upload modification time predates Unix epoch");
  // The time is checked only after the job was saved, so the job stays while no transfer row is
  // written and the slot is returned. A refused batch, by contrast, deletes its job.
  auto jobs = store().list_transfer_jobs();
  ASSERT_TRUE(jobs);
  ASSERT_EQ(jobs->size(), 1u);
  EXPECT_EQ(jobs->front().label, "old.mov");
  EXPECT_EQ(transfer_count(), 0u);
  EXPECT_EQ(harness_.state().transfers.queue_slots_available(), transfer::kQueueSlotCapacity);
}

TEST_F(UploadCommandsTest, SingleFileDestinationIsCheckedAndNormalised) {
  hold_upload_gate();
  write(tree_.path() / "a.mov", "a");
  // The destination is refused before anything is stored, although the file itself could be
  // uploaded.
  EXPECT_EQ(one(at("a.mov"), "a/../b").error(),
            "Upload destination contains an unsafe folder segment.");
  EXPECT_EQ(job_count(), 0u);
  EXPECT_EQ(transfer_count(), 0u);

  // No session held: still queued.
  auto reply = one(at("a.mov"), " Client\\Shoots// ");
  ASSERT_TRUE(reply.ok) << reply.json;
  const json answer = reply.value();
  // transferId and jobId are the whole answer.
  ASSERT_EQ(answer.size(), 2u);
  const std::string transfer_id = answer["transferId"];
  const std::string job_id = answer["jobId"];
  EXPECT_EQ(transfer_id.size(), 36u);
  EXPECT_EQ(job_id.size(), 36u);
  auto row = store().load_transfer(transfer_id);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->folder_path, "Client/Shoots");
  EXPECT_EQ((*row)->state, state::PersistedTransferState::Queued);
  auto job = store().load_transfer_job(job_id);
  ASSERT_TRUE(job && *job);
  // The single-file command stores the normalised folder in the job too, whereas a batch's job
  // keeps the text as typed.
  EXPECT_EQ((*job)->folder_path, "Client/Shoots");
  EXPECT_EQ((*job)->label, "a.mov");
}

TEST_F(UploadCommandsTest, AFileSwappedForALinkAfterItWasQueuedFailsInItsJob) {
  sign_in();
  hold_upload_gate();
  write(tree_.path() / "clip.mov", "the queued bytes");
  write(tree_.path() / "secret.txt", "bytes the link points at");
  auto reply = many(json::array({at("clip.mov")}));
  ASSERT_TRUE(reply.ok) << reply.json;
  const std::string id = reply.value()["queued"][0]["transferId"];

  // Same size, so only the link itself can give it away.
  fs::remove(at("clip.mov"));
  // Both texts are 16 bytes long, so the size recorded when the file was queued still matches what
  // the link points at.
  write(tree_.path() / "secret.txt", "the other bytes!");
  fs::create_symlink(at("secret.txt"), at("clip.mov"));
  // Giving the permits back lets the parked job start. The swap has to be complete by then, or the
  // job might still find the original file.
  gate_permits_.clear();

  ASSERT_TRUE(eventually([&] {
    auto row = store().load_transfer(id);
    return row && *row && (*row)->state == state::PersistedTransferState::Failed;
  }));
  // Read again after the wait, since the predicate only looked at the state.
  EXPECT_EQ((*store().load_transfer(id))->error,
            "invalid input: upload source must remain a regular file and cannot be a symlink");
  EXPECT_TRUE(harness_.service().uploads().empty()) << "no session was opened, nothing was sent";
  EXPECT_TRUE(harness_.service().requests_to("POST", FakeQuarrytide::kUploadInit).empty());
}

TEST_F(UploadCommandsTest, APickedNameThatIsNotUnicodeRefusesThatFileAlone) {
  sign_in();
  hold_upload_gate();
  // Close to the 255 bytes Linux file systems commonly allow for one name, so a long name alone
  // must not cause a refusal.
  const std::string long_name = std::string(250, 'l') + ".mov";  // 254 bytes
  write(tree_.path() / long_name, "long");
  write(tree_.path() / "\u00fcber.mov", "umlaut");
  write(tree_.path() / "empty.bin", "");
  // The bytes FF and FE never occur in valid UTF-8, but a Linux file name may hold them.
  write(tree_.path() / "bad-\xff\xfe-name.txt", "bad");
  {
    auto lock = harness_.app().lock();
    harness_.app().picked_files = std::vector<std::string>{
        at(long_name), at("\u00fcber.mov"), at("empty.bin"), at("bad-\xff\xfe-name.txt")};
  }
  const auto picked = harness_.call("pick_upload_files");
  ASSERT_TRUE(picked.ok) << picked.json;
  // The picker's answer goes into the enqueue command unchanged, as JSON text.
  auto reply = many(picked.value());
  ASSERT_TRUE(reply.ok) << reply.json;

  // Each of the two bad bytes comes back as one U+FFFD, which is EF BF BD in UTF-8. This text no
  // longer names the file on disk, yet the refusal has to show it.
  const std::string shown = at("bad-\xEF\xBF\xBD\xEF\xBF\xBD-name.txt");
  const json answer = reply.value();
  std::vector<std::string> queued;
  for (const auto& q : answer["queued"]) queued.push_back(q["path"]);
  EXPECT_EQ(queued, (std::vector<std::string>{at(long_name), at("\u00fcber.mov")}));
  EXPECT_EQ(answer["failed"],
            json::array({{{"path", at("empty.bin")}, {"error", "Empty files cannot be uploaded."}},
                         {{"path", shown},
                          {"error", "Upload path '" + shown +
                                        "' contains a filename that is not valid Unicode."}}}));

  // The folder holding it: the rest of the folder is queued.
  write(tree_.path() / "Day 1" / "bad-\xff.txt", "bad");
  write(tree_.path() / "Day 1" / "good.txt", "good");
  // This time the bad name is found by the walk and not handed in as text; it is still reported in
  // its replaced form, next to the good file.
  reply = many(json::array({at("Day 1")}));
  ASSERT_TRUE(reply.ok) << reply.json;
  ASSERT_EQ(reply.value()["queued"].size(), 1u) << reply.json;
  EXPECT_EQ(reply.value()["queued"][0]["path"], at("Day 1/good.txt"));
  ASSERT_EQ(reply.value()["failed"].size(), 1u) << reply.json;
  EXPECT_EQ(reply.value()["failed"][0]["path"], at("Day 1/bad-\xEF\xBF\xBD.txt"));
}

TEST_F(UploadCommandsTest, AQueuedBatchUploadsEndToEnd) {
  sign_in();
  // The gate is not held in this test, so uploads may start while the command is still answering.
  write(tree_.path() / "Day 1" / "a.jpg", "jpeg bytes");
  write(tree_.path() / "Day 1" / "raw" / "b.cr3", "raw bytes here");
  write(tree_.path() / "Day 1" / "._b.cr3", "clutter");
  write(tree_.path() / "list.csv", "a,b\n");
  auto reply = many(json::array({at("Day 1"), at("list.csv")}), "Client");
  ASSERT_TRUE(reply.ok) << reply.json;
  ASSERT_EQ(reply.value()["queued"].size(), 3u);
  EXPECT_EQ(reply.value()["failed"], json::array());
  // Two paths were selected but three files remain: ._b.cr3 is ignored and does not count.
  EXPECT_EQ(reply.value()["label"], "3 files");

  ASSERT_TRUE(eventually([&] {
    auto rows = store().list_transfers();
    // A listing that fails or is still short counts as not done yet, so polling goes on. A row
    // that ends in failure keeps this false until the timeout.
    if (!rows || rows->size() != 3) return false;
    for (const auto& r : *rows) {
      if (r.state != state::PersistedTransferState::Completed) return false;
    }
    return true;
  })) << "every upload completes";
  std::map<std::string, std::pair<std::string, std::string>> media;
  const auto stored = harness_.service().media_in("room-1");
  for (const auto& m : stored) {
    media[m.name] = {m.folder_path.value_or(""), m.content};
  }
  // The room folder is the destination, then the selected folder's own name, then the path below
  // it: Client + Day 1 + raw. A file selected directly goes straight into Client. Keying by name
  // makes the order of completion irrelevant.
  EXPECT_EQ(media, (std::map<std::string, std::pair<std::string, std::string>>{
                       {"a.jpg", {"Client/Day 1", "jpeg bytes"}},
                       {"b.cr3", {"Client/Day 1/raw", "raw bytes here"}},
                       {"list.csv", {"Client", "a,b\n"}}}));
}

}  // namespace
}  // namespace lanternwick::testing

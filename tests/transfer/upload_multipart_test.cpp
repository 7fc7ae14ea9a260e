// Multipart direct uploads end to end against the stateful fake service and object storage: the
// part layout, resumed sessions, the signer's and the workers' faults, pause, cancellation and a
// resume by a new manager over the same store.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/state/records.h"
#include "core/transfer/queue/transfer_manager.h"
#include "core/transfer/upload/put/upload_part_signer.h"
#include "core/transfer/upload/put/upload_part_worker.h"
#include "tests/support/fake_quarrytide.h"
#include "tests/support/log_capture.h"
#include "tests/transfer/upload_harness.h"

namespace lanternwick::transfer {
namespace {

using lanternwick::testing::FakeQuarrytide;
using lanternwick::testing::FakeQuarrytideOptions;
using lanternwick::testing::FakeReply;
using lanternwick::testing::FakeRequest;
using lanternwick::testing::FakeUpload;
using lanternwick::testing::FakeUploadPart;
using lanternwick::testing::LogCapture;
using state::PersistedTransferState;
using state::TransferEventType;
using testing::eventually;
using testing::UploadHarness;

// Drives uploads large enough for several parts through signing, sending and completing, and
// checks the result on the fake's side. Most tests use a file of 10 MiB and 1 byte, which gives
// two full parts and a last part of one byte. The fixture's upload() runs a job from start to end,
// so faults and wrapped routes have to be in place before it is called. Tests that pause, cancel
// or restart in mid-run take the same steps by hand. Checksums are computed with zlib,
// independently of the engine, and compared with what the completion request delivered.
constexpr std::uint64_t kPart = 5 * 1024 * 1024;
constexpr std::uint64_t kThreeParts = 2 * kPart + 1;  // the last part is 1 byte

// A fixed seed gives the same bytes on every run. Random content makes the parts differ, so that
// swapped or repeated parts change the checksum, which a file of equal bytes could hide.
std::string noise(std::size_t size, std::uint64_t seed = 7) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

std::string zlib_crc_text(const std::string& bytes) {
  const uLong crc = ::crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
  // Eight hex digits and the terminating zero. The format pads with zeros, so a checksum of 0x1a2b
  // reads "00001a2b" and keeps the fixed width.
  char text[9];
  std::snprintf(text, sizeof text, "%08lx", crc);
  return text;
}

std::vector<std::uint32_t> part_numbers_of(const FakeRequest& request) {
  // A body without the list makes get() throw, which fails the test instead of passing as an empty
  // list.
  return nlohmann::json::parse(request.body)["partNumbers"].get<std::vector<std::uint32_t>>();
}

// Holds one harness per test, with short polling intervals, and keeps the path, row and progress
// receiver of the last upload for the checks that follow it.
class UploadMultipartTest : public ::testing::Test {
 protected:
  UploadMultipartTest() : h_(FakeQuarrytideOptions{}, fast_timings()) {}

  // Static, because the constructor calls it before h_ exists, and because tests that build their
  // own harness use the same timings. The short intervals let a job notice a pause or a
  // cancellation quickly.
  static TransferTimings fast_timings() {
    TransferTimings timings;
    timings.put_stall_watchdog = std::chrono::milliseconds(20);
    timings.control_plane_poll = std::chrono::milliseconds(20);
    return timings;
  }
  std::size_t count(std::string_view method, std::string_view pattern) {
    return h_.fake().requests_to(method, pattern).size();
  }
  // Runs one upload of `content` with `workers` part workers; answers the stored row.
  state::PersistedTransfer upload(const std::string& content, std::uint32_t workers = 1,
                                  std::optional<std::string> remote_id = std::nullopt) {
    // The restart comes first because it replaces the manager. A receiver taken before it would
    // belong to the old one and see nothing of this upload.
    h_.restart_manager(DownloadTuning{.range_workers = workers});
    progress_.emplace(h_.manager().subscribe());
    path_ = h_.write_file("reel.mov", content);
    // The row is kept in row_, so that a test can look up its events and errors by id after the
    // job has ended.
    row_ = h_.queue_row(path_, std::move(remote_id));
    h_.start(row_);
    return h_.wait_done(row_.id);
  }
  // Rewrites every reply of the part-signing route with `edit` over its "urls".
  void edit_signed_urls(std::function<void(nlohmann::json&)> edit) {
    auto original = h_.fake().service().handler("POST", FakeQuarrytide::kUploadParts);
    h_.fake().service().route("POST", FakeQuarrytide::kUploadParts,
                              [original, edit](const FakeRequest& request) {
                                FakeReply reply = original(request);
                                if (reply.status != 200) return reply;
                                auto body = nlohmann::json::parse(reply.body);
                                edit(body["urls"]);
                                reply.body = body.dump();
                                return reply;
                              });
  }
  std::optional<FakeUpload> only_upload() {
    auto all = h_.fake().uploads();
    // Answers nothing unless exactly one session exists, so a test that reads the result also
    // finds out about a second session opened by mistake. The answer is a copy and does not follow
    // later changes.
    if (all.size() != 1) return std::nullopt;
    return all.front();
  }

  // Declared first and so destroyed last: the receiver in progress_ goes before the manager it
  // listens to.
  UploadHarness h_;
  std::optional<Broadcast<TransferProgress>::Receiver> progress_;  // of upload()'s manager
  std::filesystem::path path_;
  state::PersistedTransfer row_;
};

TEST_F(UploadMultipartTest, ThreePartsWithAOneByteLastPartCompleteWithTheWholeFileCrc) {
  // Four workers for three parts, so the parts can be sent side by side and finish in any order.
  const std::string content = noise(kThreeParts);
  const auto done = upload(content, 4);

  EXPECT_EQ(done.state, PersistedTransferState::Completed) << done.error.value_or("");
  EXPECT_EQ(done.transferred_bytes, content.size());
  const auto stored = only_upload();
  ASSERT_TRUE(stored);
  // An ASSERT, since at() below throws for a part that is missing.
  ASSERT_EQ(stored->parts.size(), 3u);
  EXPECT_EQ(stored->parts.at(1).bytes.size(), kPart);
  EXPECT_EQ(stored->parts.at(2).bytes.size(), kPart);
  EXPECT_EQ(stored->parts.at(3).bytes, content.substr(2 * kPart));
  // The fake refuses a completion whose CRC is not that of the assembled object.
  EXPECT_EQ(stored->crc32, zlib_crc_text(content));

  const auto complete = h_.fake().requests_to("POST", FakeQuarrytide::kUploadComplete);
  ASSERT_EQ(complete.size(), 1u);
  const auto parts = nlohmann::json::parse(complete[0].body)["parts"];
  ASSERT_EQ(parts.size(), 3u);
  // The completion must list the parts by ascending number, whatever order the workers finished
  // in.
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(parts[i]["partNumber"], i + 1);

  std::vector<std::int64_t> chunk_bytes;
  for (const auto& event : h_.events(row_.id)) {
    if (event.event_type == TransferEventType::ChunkCompleted) {
      chunk_bytes.push_back(event.bytes_delta);
    }
  }
  // The events are stored as the parts finish, which varies between runs. Sorted, they must read
  // 1, 5242880, 5242880.
  std::sort(chunk_bytes.begin(), chunk_bytes.end());
  const auto part = static_cast<std::int64_t>(kPart);
  EXPECT_EQ(chunk_bytes, (std::vector<std::int64_t>{1, part, part}));
  std::size_t reports = 0;
  // A slow run can overrun the ring; a lag is skipped, not taken for the end.
  for (auto got = progress_->try_recv(); got.value || got.lagged > 0; got = progress_->try_recv()) {
    if (!got.value) continue;
    EXPECT_LE(got.value->bytes_transferred, content.size());
    ++reports;
  }
  // Without a single record the limit checked in the loop would hold for no reason.
  EXPECT_GT(reports, 0u);
}

TEST_F(UploadMultipartTest, ProgressCheckpointsLeaveTheRestOfTheRowAlone) {
  // A checkpoint that saved the whole row would put back a state another thread wrote beside it
  // (a worker's "paused"): the only whole-row saves with bytes counted are the final ones.
  std::mutex mutex;
  std::vector<state::PersistedTransfer> running_saves;
  // The hook may run on another thread than the test, hence the mutex around the list. It is set
  // before a job starts and stays in place when upload() restarts the manager.
  h_.hooks().before_save = [&](const state::PersistedTransfer& row) {
    std::lock_guard lock(mutex);
    // Running with bytes already counted is the mark of a checkpoint. The first save has no bytes
    // yet and the final one has another state, so neither is collected.
    if (row.state == PersistedTransferState::Running && row.transferred_bytes > 0) {
      running_saves.push_back(row);
    }
  };
  // 1000 bytes go out as a single PUT and the larger file as parts, so the progress checkpoints of
  // both ways are covered.
  for (const std::uint64_t size : {std::uint64_t{1000}, kThreeParts}) {
    const std::string content = noise(size);
    const auto done = upload(content, 2);
    EXPECT_EQ(done.state, PersistedTransferState::Completed) << size;
    EXPECT_EQ(done.transferred_bytes, size);
    std::lock_guard lock(mutex);
    EXPECT_TRUE(running_saves.empty()) << size << ": " << running_saves.size() << " whole-row saves";
    running_saves.clear();
  }
  // The hook refers to local variables of this test, while h_ outlives them, so it is taken out
  // before they go.
  h_.hooks().before_save = nullptr;
}

TEST_F(UploadMultipartTest, ResumedSessionSignsAndSendsOnlyTheMissingPart) {
  const std::string content = noise(kThreeParts);
  FakeUpload seeded;
  seeded.room_id = std::string(UploadHarness::kRoom);
  seeded.file_name = "reel.mov";
  seeded.file_size = content.size();
  seeded.mode = "s3_multipart";
  seeded.content_type = "video/quicktime";
  seeded.part_size = kPart;
  seeded.part_count = 3;
  // Parts 1 and 3 are already stored, under ETags that no PUT of this run produces, so the
  // completion shows where each entry came from. Part 3 is the single byte at offset 10485760.
  seeded.parts[1] = FakeUploadPart{"\"held-1\"", content.substr(0, kPart)};
  seeded.parts[3] = FakeUploadPart{"\"held-3\"", content.substr(2 * kPart)};
  const std::string id = h_.fake().seed_upload(seeded);

  // The status also lists junk: part 0, a part past the plan, a blank ETag for part 2 and a repeat
  // of part 1 after its good entry. Part 2 must still be signed and sent.
  FakeReply status = h_.fake().upload_status_reply(id, "uploading");
  // The junk is added to a reply the fake itself built, so everything else in the status stays as
  // the job would normally get it.
  auto body = nlohmann::json::parse(status.body);
  auto& listed = body["directUpload"]["completedParts"];
  listed.push_back({{"partNumber", 0}, {"etag", "\"zero\""}});
  listed.push_back({{"partNumber", 9}, {"etag", "\"nine\""}});
  // An ETag of blanks must not count as a stored part; otherwise part 2 would be neither signed
  // nor sent, and the object would have a gap.
  listed.push_back({{"partNumber", 2}, {"etag", " \t"}});
  listed.push_back({{"partNumber", 1}, {"etag", "\"repeat\""}});
  status.body = body.dump();
  // Put in place before the job starts, as a resumed job asks for the status first.
  h_.fake().service().script("GET", FakeQuarrytide::kUploadStatus, status);

  const auto done = upload(content, 4, id);
  EXPECT_EQ(done.state, PersistedTransferState::Completed) << done.error.value_or("");
  const auto signs = h_.fake().requests_to("POST", FakeQuarrytide::kUploadParts);
  ASSERT_EQ(signs.size(), 1u);
  // One request for part 2 alone: the held parts are not signed, and the numbers 0 and 9 do not
  // appear.
  EXPECT_EQ(part_numbers_of(signs[0]), (std::vector<std::uint32_t>{2}));
  const auto puts = h_.fake().requests_to("PUT", FakeQuarrytide::kStoragePart);
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_TRUE(puts[0].path.ends_with("/parts/2"));

  const auto complete = h_.fake().requests_to("POST", FakeQuarrytide::kUploadComplete);
  ASSERT_EQ(complete.size(), 1u);
  const auto sent = nlohmann::json::parse(complete[0].body);
  ASSERT_EQ(sent["parts"].size(), 3u);
  // The first entry for part 1 is kept; the later "repeat" must not replace it.
  EXPECT_EQ(sent["parts"][0]["etag"], "\"held-1\"");
  // The ETag of part 2 comes from its PUT in this run, so just its place in the list is checked.
  EXPECT_EQ(sent["parts"][1]["partNumber"], 2);
  EXPECT_EQ(sent["parts"][2]["etag"], "\"held-3\"");
  // The checksum covers the whole file, including parts 1 and 3, whose bytes this run did not
  // send. Their content has to be counted in all the same.
  EXPECT_EQ(sent["crc32"], zlib_crc_text(content));
}

TEST_F(UploadMultipartTest, BatchSizeOneSignsEachPartOnItsOwn) {
  FakeQuarrytideOptions options;
  // The batch size is an option of the fake's constructor, so this test builds its own harness and
  // leaves h_ idle.
  options.max_part_batch_size = 1;
  UploadHarness h(options, fast_timings());
  h.restart_manager(DownloadTuning{.range_workers = 0});  // 4 workers, window 4
  const std::string content = noise(kThreeParts);
  const auto path = h.write_file("reel.mov", content);
  const auto row = h.queue_row(path);
  h.start(row);
  EXPECT_EQ(h.wait_done(row.id).state, PersistedTransferState::Completed);
  std::vector<std::uint32_t> asked;
  for (const auto& request : h.fake().requests_to("POST", FakeQuarrytide::kUploadParts)) {
    const auto numbers = part_numbers_of(request);
    ASSERT_EQ(numbers.size(), 1u);
    asked.push_back(numbers[0]);
  }
  // What counts is that each number was asked for once; the order of the requests is left open.
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST_F(UploadMultipartTest, SignerFaultsEndTheAttemptAndKeepTheSession) {
  // A case changes the "urls" of the signing reply with `edit` and names the complete error text
  // the row must end with.
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> edit;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"length off by one",
       [](nlohmann::json& urls) {
         for (auto& url : urls) {
           // Part 2 is a full part, so its announced length becomes 5242881 instead of 5242880.
           // One byte of difference has to be enough for a refusal.
           if (url["partNumber"] == 2) url["contentLength"] = url["contentLength"].get<int>() + 1;
         }
       },
       "state error: signed URL length mismatch for part 2"},
      {"a part left out",
       [](nlohmann::json& urls) {
         // Copies all entries but that of part 3, so the reply stays well formed and is merely one
         // URL short.
         nlohmann::json kept = nlohmann::json::array();
         for (auto& url : urls) {
           if (url["partNumber"] != 3) kept.push_back(url);
         }
         urls = kept;
       },
       "state error: missing signed URL for part 3"},
  };
  const std::string content = noise(kThreeParts);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each case, so that the request counts below start at zero.
    UploadHarness h(FakeQuarrytideOptions{}, fast_timings());
    h.restart_manager(DownloadTuning{.range_workers = 1});
    // The handler is fetched before the route is replaced and captured by value, so the wrapper
    // can still call it.
    auto original = h.fake().service().handler("POST", FakeQuarrytide::kUploadParts);
    h.fake().service().route("POST", FakeQuarrytide::kUploadParts,
                             [original, edit = c.edit](const FakeRequest& request) {
                               FakeReply reply = original(request);
                               auto body = nlohmann::json::parse(reply.body);
                               edit(body["urls"]);
                               reply.body = body.dump();
                               return reply;
                             });
    const auto path = h.write_file("reel.mov", content);
    const auto row = h.queue_row(path);
    h.start(row);
    const auto done = h.wait_done(row.id);
    EXPECT_EQ(done.state, PersistedTransferState::Failed);
    EXPECT_EQ(done.error, c.error);
    // The session stays on the service, where a later try could resume it; a bad signing reply
    // says nothing against the parts already stored.
    EXPECT_EQ(h.fake().requests_to("DELETE", FakeQuarrytide::kUpload).size(), 0u);
    EXPECT_EQ(h.fake().requests_to("POST", FakeQuarrytide::kUploadComplete).size(), 0u);
  }
}

TEST_F(UploadMultipartTest, SignedUrlsAreMatchedToTheNumbersAsked) {
  const std::vector<std::uint32_t> asked = {4, 5, 6};
  // Fills all three fields from the number, so that comparing whole entries shows which URL was
  // matched to which part.
  auto url = [](std::uint32_t n) { return api::UploadPartUrl{n, "u" + std::to_string(n), n}; };
  // The reply is out of order, repeats part 4 and includes part 7, which was not asked for. The
  // result follows the order of the question: 4, 5, 6.
  auto matched = match_signed_urls(asked, {url(6), url(7), url(4), url(4), url(5)});
  ASSERT_TRUE(matched);
  EXPECT_EQ(*matched, (std::vector<api::UploadPartUrl>{url(4), url(5), url(6)}));
  // Parts 4 and 6 are there, so the error must name 5, the one number without a URL.
  auto missing = match_signed_urls(asked, {url(6), url(4)});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "state error: missing signed URL for part 5");
}

TEST_F(UploadMultipartTest, ExpiredPartUrlsAreSignedAgain) {
  LogCapture logs;
  // The URLs of the first batch are dead by the time they are used.
  auto original = h_.fake().service().handler("POST", FakeQuarrytide::kUploadParts);
  // Shared and atomic, because the handler can be copied and may run on the fake's own threads;
  // every copy has to see the same flag.
  auto first = std::make_shared<std::atomic<bool>>(true);
  FakeQuarrytide* fake = &h_.fake();
  h_.fake().service().route("POST", FakeQuarrytide::kUploadParts,
                            [original, first, fake](const FakeRequest& request) {
                              FakeReply reply = original(request);
                              // The reply has been built by now, so its URLs are among those that
                              // expire. exchange() answers true once, which leaves the URLs of
                              // later replies valid.
                              if (first->exchange(false)) fake->expire_signed_urls();
                              return reply;
                            });
  const std::string content = noise(kThreeParts);
  const auto done = upload(content, 1);
  EXPECT_EQ(done.state, PersistedTransferState::Completed) << done.error.value_or("");
  // Three PUTs with dead URLs are refused and three with new ones succeed.
  EXPECT_EQ(count("PUT", FakeQuarrytide::kStoragePart), 6u);
  const auto signs = h_.fake().requests_to("POST", FakeQuarrytide::kUploadParts);
  // The first batch and then one request per part. A part that needs a new URL asks for its own
  // number alone, not for the whole batch again.
  ASSERT_EQ(signs.size(), 4u);
  for (std::size_t i = 1; i < signs.size(); ++i) EXPECT_EQ(part_numbers_of(signs[i]).size(), 1u);
  EXPECT_EQ(only_upload()->crc32, zlib_crc_text(content));
  EXPECT_TRUE(logs.contains("direct upload part retry"));
}

TEST_F(UploadMultipartTest, PartFailingTwiceThenSucceedingTakesItsBytesBack) {
  // Two failures in a row stay below the three tries a part gets, so the worker can recover
  // without ending the attempt.
  h_.fake().fail_next("PUT", FakeQuarrytide::kStoragePart, 503, "slow down", 2);
  const std::string content = noise(kThreeParts);
  const auto done = upload(content, 1);
  EXPECT_EQ(done.state, PersistedTransferState::Completed) << done.error.value_or("");
  // Two failed PUTs and one good PUT for each of the three parts.
  EXPECT_EQ(count("PUT", FakeQuarrytide::kStoragePart), 5u);
  EXPECT_EQ(count("POST", FakeQuarrytide::kUploadParts), 1u);  // no re-sign for a 503
  EXPECT_EQ(h_.errors(row_.id).size(), 0u);  // retried inside the worker, not by the attempt
  // The failed tries' bytes were taken back: progress never passes the file size.
  std::uint64_t most = 0;
  for (auto got = progress_->try_recv(); got.value || got.lagged > 0; got = progress_->try_recv()) {
    if (got.value) most = std::max(most, got.value->bytes_transferred);
  }
  // The highest count must equal the file size. Had two full tries of a 5 MiB part stayed counted,
  // it would reach 20971521 instead of 10485761.
  EXPECT_EQ(most, content.size());
}

TEST_F(UploadMultipartTest, RefusedOnEveryTryGivesThreePutsAndTwoResigns) {
  // Three refusals use up all the tries of one part. The file has two parts, 5 MiB and 1 byte, and
  // with a single worker the second is not sent.
  h_.fake().fail_next("PUT", FakeQuarrytide::kStoragePart, 403, "denied", 3);
  const auto done = upload(noise(kPart + 1), 1);
  EXPECT_EQ(done.state, PersistedTransferState::Failed);
  ASSERT_TRUE(done.error);
  EXPECT_TRUE(done.error->starts_with("server error 403")) << *done.error;
  // Just three also shows that the job did not start another attempt after the worker gave up.
  EXPECT_EQ(count("PUT", FakeQuarrytide::kStoragePart), 3u);
  const auto signs = h_.fake().requests_to("POST", FakeQuarrytide::kUploadParts);
  ASSERT_EQ(signs.size(), 3u);  // the batch, then two re-signs of part 1
  EXPECT_EQ(part_numbers_of(signs[1]), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(part_numbers_of(signs[2]), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(count("DELETE", FakeQuarrytide::kUpload), 0u);
}

TEST_F(UploadMultipartTest, BadRequestIsNotRetried) {
  h_.fake().fail_next("PUT", FakeQuarrytide::kStoragePart, 400, "bad part");
  // One worker, so the refused PUT is the only one that can have been under way.
  const auto done = upload(noise(kPart + 1), 1);
  EXPECT_EQ(done.state, PersistedTransferState::Failed);
  ASSERT_TRUE(done.error);
  EXPECT_TRUE(done.error->starts_with("server error 400")) << *done.error;
  // A 400 is final at both levels: the worker does not try the part again, and the single error
  // record below shows that the job makes no second attempt.
  EXPECT_EQ(count("PUT", FakeQuarrytide::kStoragePart), 1u);
  EXPECT_EQ(h_.errors(row_.id).size(), 1u);
  EXPECT_EQ(count("DELETE", FakeQuarrytide::kUpload), 0u);
}

TEST_F(UploadMultipartTest, PauseHoldsNewPartsAndStoresPaused) {
  // The tuning takes effect with a new manager, so the restart has to come before the job is
  // started.
  h_.restart_manager(DownloadTuning{.range_workers = 2});
  const std::string content = noise(kThreeParts);
  path_ = h_.write_file("reel.mov", content);
  row_ = h_.queue_row(path_);
  TransferControl paused;
  paused.paused = true;
  h_.start(row_, std::nullopt, paused);
  // Paused from the start: the loop has its URLs but sends nothing.
  ASSERT_TRUE(eventually([&] {
    // Both conditions are needed: the signed URLs show that the loop got as far as sending, and
    // the stored state shows that it then stopped for the pause.
    return count("POST", FakeQuarrytide::kUploadParts) == 1 &&
           h_.row(row_.id)->state == PersistedTransferState::Paused;
  }));
  EXPECT_EQ(count("PUT", FakeQuarrytide::kStoragePart), 0u);
  ASSERT_TRUE(h_.manager().resume_transfer(row_.id));
  const auto done = h_.wait_done(row_.id);
  EXPECT_EQ(done.state, PersistedTransferState::Completed) << done.error.value_or("");
  // One PUT per part, so the pause has not made the loop send anything twice.
  EXPECT_EQ(count("PUT", FakeQuarrytide::kStoragePart), 3u);
}

TEST_F(UploadMultipartTest, AResumeWhileTheLoopWaitsForItsPartsIsWhatTheRowEndsAt) {
  // The loop reads the pause, then waits for the parts in flight, which may wait out the whole
  // pause in their workers; the seam puts the resume into that wait. The loop's next mark must
  // follow the control as it is after the wait, not as it was read before it.
  std::atomic<bool> resumed{false};
  // Set before restart_manager, because the manager takes the seam over when it is built.
  h_.on_multipart_pause([&](std::string_view id) {
    // exchange() lets just the first call resume the transfer, even if the loop meets a pause
    // again.
    if (!resumed.exchange(true)) {
      EXPECT_TRUE(h_.manager().resume_transfer(id));
    }
  });
  h_.restart_manager(DownloadTuning{.range_workers = 2});
  path_ = h_.write_file("reel.mov", noise(kThreeParts));
  row_ = h_.queue_row(path_);
  std::mutex marks_mutex;
  std::vector<PersistedTransferState> marks_after_resume;  // guarded by marks_mutex
  h_.hooks().before_state_save = [&](std::string_view id, PersistedTransferState state) {
    // Marks made before the resume are ignored; the row is rightly stored as paused up to then.
    if (id != row_.id || !resumed.load()) return;
    // The final state is no statement about the pause, so Completed and the like are left out of
    // the list.
    if (state != PersistedTransferState::Paused && state != PersistedTransferState::Running) return;
    std::lock_guard lock(marks_mutex);
    marks_after_resume.push_back(state);
  };
  TransferControl paused;
  paused.paused = true;
  h_.start(row_, std::nullopt, paused);
  const auto done = h_.wait_done(row_.id);
  // The hook holds references to local variables of this test and must not stay in h_ after they
  // are gone.
  h_.hooks().before_state_save = nullptr;

  EXPECT_EQ(done.state, PersistedTransferState::Completed) << done.error.value_or("");
  // Proves that the seam was reached; without it the test would pass on an ordinary run.
  ASSERT_TRUE(resumed.load());
  std::lock_guard lock(marks_mutex);
  // At least one mark must have followed the resume, or finding no Paused among them would mean
  // nothing.
  ASSERT_FALSE(marks_after_resume.empty());
  EXPECT_EQ(std::count(marks_after_resume.begin(), marks_after_resume.end(),
                       PersistedTransferState::Paused),
            0)
      << "the row was written paused after the resume, from a control read before it";
}

TEST(UploadMultipartPauseTest, APauseLongerThanTheServerReadTimeoutSendsThePartInFlightAgain) {
  FakeQuarrytideOptions options;
  options.body_read_timeout = std::chrono::milliseconds(300);
  TransferTimings timings;
  timings.put_stall_watchdog = std::chrono::milliseconds(20);
  UploadHarness h(options, timings, std::chrono::milliseconds(1));
  // One worker sends the parts one after another, so the pause hits part 2 with part 1 done and
  // part 3 not yet begun.
  h.restart_manager(DownloadTuning{.range_workers = 1});
  // Taken after the restart, since a receiver belongs to the manager it was made from.
  auto progress = h.manager().subscribe();
  const std::string content = noise(kThreeParts);
  const auto path = h.write_file("reel.mov", content);
  const auto row = h.queue_row(path);
  // 4 MiB/s on engine time: part 2 is on the wire for more than a second.
  h.start(row, std::nullopt, TransferControl{4 * 1024 * 1024, false, false});
  // Asks the fake anew at each call. A PUT cut off in its body does not show up in this list.
  const auto part_puts = [&] { return h.fake().requests_to("PUT", FakeQuarrytide::kStoragePart); };
  // Part 1 stored and part 2 well under way.
  ASSERT_TRUE(eventually([&] {
    std::uint64_t sent = 0;
    while (auto got = progress.try_recv().value) sent = got->bytes_transferred;
    // One finished PUT and more than 5505024 bytes sent in all, so at least 256 KiB of part 2 are
    // on their way when the pause comes.
    return part_puts().size() == 1 && sent > kPart + 256 * 1024;
  }));
  ASSERT_TRUE(h.manager().pause_transfer(row.id));
  ASSERT_TRUE(eventually([&] { return h.row(row.id)->state == PersistedTransferState::Paused; }));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(h.row(row.id)->state, PersistedTransferState::Paused);
  // The count has not moved during the pause: part 2 was broken off, not finished behind the
  // paused state.
  EXPECT_EQ(part_puts().size(), 1u);
  ASSERT_TRUE(h.manager().resume_transfer(row.id));
  // Larger steps speed up what is left; part 2 starts again from its first byte.
  h.pump(std::chrono::milliseconds(5));
  const auto done = h.wait_done(row.id);

  ASSERT_EQ(done.state, PersistedTransferState::Completed) << done.error.value_or("");
  auto stored = h.fake().upload(*done.remote_id);
  ASSERT_TRUE(stored);
  std::string assembled;
  // The stored parts are walked in the order of their numbers, so joining them must give the
  // source file.
  for (const auto& [number, part] : stored->parts) assembled += part.bytes;
  EXPECT_EQ(assembled, content);
  EXPECT_EQ(stored->crc32, zlib_crc_text(content));
  EXPECT_TRUE(h.errors(row.id).empty()) << "a pause is not a failed attempt";
  // Part 1 stayed stored; each part reached storage whole exactly once.
  std::vector<std::string> numbers;
  for (const auto& request : part_puts()) numbers.push_back(request.params.at("part"));
  // "2" appears once although the part was started twice, because its first try ended before the
  // body was complete.
  EXPECT_EQ(numbers, (std::vector<std::string>{"1", "2", "3"}));
  const auto events = h.events(row.id);
  // The broken-off try of part 2 must not leave an event, or its bytes would be counted twice in
  // the transfer's history.
  EXPECT_EQ(std::count_if(
                events.begin(), events.end(),
                [](const auto& e) { return e.event_type == TransferEventType::ChunkCompleted; }),
            3);
}

TEST_F(UploadMultipartTest, CancelMidUploadStopsThePartsAndReleasesTheSession) {
  // Ten held replies are more than the file has parts, so no PUT can complete however many workers
  // run.
  h_.fake().hold_next_reply("PUT", FakeQuarrytide::kStoragePart, 10);
  path_ = h_.write_file("reel.mov", noise(kThreeParts));
  row_ = h_.queue_row(path_);
  h_.start(row_);
  ASSERT_TRUE(h_.fake().service().wait_for_stalled(1));
  h_.cancel(row_.id);
  const auto done = h_.wait_done(row_.id);
  // Released after the job has ended, which shows that the cancellation did not have to wait for a
  // reply.
  h_.fake().service().release_stalled();
  EXPECT_EQ(done.state, PersistedTransferState::Cancelled);
  // At least one, as both cancel_transfer and the job may ask for the deletion.
  EXPECT_GE(count("DELETE", FakeQuarrytide::kUpload), 1u);
  EXPECT_EQ(only_upload()->status, "cancelled");
  EXPECT_EQ(count("POST", FakeQuarrytide::kUploadComplete), 0u);
}

TEST_F(UploadMultipartTest, CancelSeenByTheDispatchLoopReleasesTheSession) {
  // Only the loop's own control check sees this cancellation: the job's token is left alone.
  path_ = h_.write_file("reel.mov", noise(kThreeParts));
  row_ = h_.queue_row(path_);
  // Paused from the start, so no PUT is in flight whose own watchdog could notice the cancellation
  // before the loop does.
  TransferControl paused;
  paused.paused = true;
  h_.start(row_, std::nullopt, paused);
  ASSERT_TRUE(eventually([&] {
    return count("POST", FakeQuarrytide::kUploadParts) == 1 &&
           h_.row(row_.id)->state == PersistedTransferState::Paused;
  }));
  h_.cancel(row_.id, false);
  const auto done = h_.wait_done(row_.id);
  EXPECT_EQ(done.state, PersistedTransferState::Cancelled);
  // Exactly one, because cancel_transfer does not run here and the deletion is left to the job.
  EXPECT_EQ(count("DELETE", FakeQuarrytide::kUpload), 1u);
  EXPECT_EQ(only_upload()->status, "cancelled");
  // The cancellation ends the pause without letting the waiting parts go out.
  EXPECT_EQ(count("PUT", FakeQuarrytide::kStoragePart), 0u);
}

TEST_F(UploadMultipartTest, InterruptedUploadResumedByANewManagerSendsOnlyTheMissingParts) {
  h_.restart_manager(DownloadTuning{.range_workers = 1});
  // Part 2's reply never comes: the application goes away with part 1 stored.
  auto original = h_.fake().service().handler("PUT", FakeQuarrytide::kStoragePart);
  h_.fake().service().route("PUT", FakeQuarrytide::kStoragePart,
                            [original](const FakeRequest& request) {
                              // The original handler runs first, so part 2 is processed by the
                              // fake and just its answer is withheld. The job cannot know whether
                              // the part was stored.
                              FakeReply reply = original(request);
                              if (request.path.ends_with("/parts/2")) reply.stall = true;
                              return reply;
                            });
  const std::string content = noise(kThreeParts);
  path_ = h_.write_file("reel.mov", content);
  row_ = h_.queue_row(path_);
  h_.start(row_);
  // With one worker a stalled part 2 means that part 1 has been stored and part 3 not yet sent.
  ASSERT_TRUE(h_.fake().service().wait_for_stalled(1));
  // Shuts the first manager down as at an exit of the application. The session on the service and
  // the row in the store remain for the second one.
  h_.restart_manager(DownloadTuning{.range_workers = 1});
  h_.fake().service().release_stalled();
  // Brings back the plain handler; with the wrapper still in place part 2 would stall again in the
  // second run.
  h_.fake().service().route("PUT", FakeQuarrytide::kStoragePart, original);

  auto row = h_.row(row_.id);
  // The session id must have been stored during the first run, since the new manager has nothing
  // else to resume by.
  ASSERT_TRUE(row && row->remote_id);
  // Marks where the second run begins in the list of PUTs, so the check below leaves out those of
  // the first.
  const std::size_t puts_before = count("PUT", FakeQuarrytide::kStoragePart);
  // The job is started from a queued row, so the state left by the interrupted run is replaced and
  // saved first.
  row->state = PersistedTransferState::Queued;
  ASSERT_TRUE(h_.store().save_transfer(*row));
  h_.start(*row);
  const auto done = h_.wait_done(row_.id);
  EXPECT_EQ(done.state, PersistedTransferState::Completed) << done.error.value_or("");
  // Still the one initialisation of the first run: the second went on with the stored session.
  EXPECT_EQ(count("POST", FakeQuarrytide::kUploadInit), 1u);

  const auto puts = h_.fake().requests_to("PUT", FakeQuarrytide::kStoragePart);
  std::vector<std::string> resent;
  for (std::size_t i = puts_before; i < puts.size(); ++i) resent.push_back(puts[i].path);
  // Part 1 was held by the service; parts 2 (whose reply was lost; stored or not) and 3 go again.
  for (const auto& path : resent) EXPECT_FALSE(path.ends_with("/parts/1")) << path;
  // The object is made of parts from two runs, so the checksum shows that they fit together into
  // the one source file.
  EXPECT_EQ(only_upload()->crc32, zlib_crc_text(content));
}

// Taking back 4 of 10 leaves 6. Taking back 100 from those 6 must stop at 0, where plain unsigned
// subtraction would wrap to a huge count and spoil the progress shown.
TEST(TakeBackBytes, StopsAtZero) {
  ByteCounter counter{10};
  take_back_bytes(counter, 4);
  EXPECT_EQ(counter.load(), 6u);
  take_back_bytes(counter, 100);
  EXPECT_EQ(counter.load(), 0u);
}

}  // namespace
}  // namespace lanternwick::transfer

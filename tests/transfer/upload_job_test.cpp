// Upload jobs end to end against the stateful fake service and object storage: opening the
// session, resuming it, the single PUT with its CRC, pause and cancellation.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "core/state/records.h"
#include "core/transfer/queue/transfer_manager.h"
#include "tests/support/fake_quarrytide.h"
#include "tests/support/log_capture.h"
#include "tests/transfer/upload_harness.h"

namespace lanternwick::transfer {
namespace {

using lanternwick::testing::FakeQuarrytide;
using lanternwick::testing::FakeQuarrytideOptions;
using lanternwick::testing::FakeUpload;
using lanternwick::testing::LogCapture;
using state::PersistedTransferState;
using state::TransferEventType;
using testing::eventually;
using testing::UploadHarness;

// Runs whole upload jobs against the fake service and checks what they leave behind. A test arms
// its faults or seeds a session first, writes a source file, stores a queued row for it, starts
// the job and waits for its end. It then compares the stored row, the transfer's events and error
// records, and the requests the fake received. A row without a remote id makes the job open a
// session; a row with one makes it ask for that session's status instead. Fixture tests share the
// default harness h_, and tests that need their own timings, read timeout or pump step build one
// locally.
constexpr std::uint64_t kMiB = 1024 * 1024;

// Reduces the events to their types, in the order given, so that a test can compare a whole run
// with one expected sequence.
std::vector<TransferEventType> event_types(const std::vector<state::TransferEvent>& events) {
  std::vector<TransferEventType> types;
  for (const auto& event : events) types.push_back(event.event_type);
  return types;
}

// GoogleTest builds a new fixture for each test, so the request counts, sessions and rows start
// empty and a count can be compared with an exact number.
class UploadJobTest : public ::testing::Test {
 protected:
  // Counts the requests the fake has received so far, those it dropped or answered with an error
  // included: eight dropped initialisations count as 8.
  std::size_t count(std::string_view method, std::string_view pattern) {
    return h_.fake().requests_to(method, pattern).size();
  }
  // A session of the fake for `content` as a row would name it, in state `status`.
  std::string seed_single_put(const std::string& name, const std::string& content,
                              std::string status, std::optional<std::string> error = {}) {
    FakeUpload upload;
    upload.room_id = std::string(UploadHarness::kRoom);
    upload.file_name = name;
    upload.file_size = content.size();
    upload.mode = "s3_single_put";
    upload.content_type = "video/quicktime";
    // One part spanning the whole content is what makes this a single PUT session: 13 bytes of
    // content give a part size of 13 and a part count of 1.
    upload.part_size = content.size();
    upload.part_count = 1;
    upload.status = std::move(status);
    upload.error_message = std::move(error);
    // The answer is the session's id. Passed to queue_row as the remote id, it makes the job
    // resume this session rather than open a new one.
    return h_.fake().seed_upload(std::move(upload));
  }

  UploadHarness h_;
};

TEST_F(UploadJobTest, SendsTheInitialisationBodyInKeyOrder) {
  // Exactly 1 MiB, so the body below must carry the size as the text "1048576", quoted and not as
  // a JSON number.
  const auto path = h_.write_file("clip.mov", std::string(kMiB, 'x'));
  const auto row = h_.queue_row(path);
  h_.start(row);
  EXPECT_EQ(h_.wait_done(row.id).state, PersistedTransferState::Completed);
  const auto init = h_.fake().requests_to("POST", FakeQuarrytide::kUploadInit);
  ASSERT_EQ(init.size(), 1u);
  // The raw text is compared, not parsed JSON, so the alphabetical key order counts. The unset
  // chunk size and folder must be sent as null rather than left out, and the plan request id is
  // the row's own id.
  EXPECT_EQ(init[0].body,
            R"({"chunkSize":null,"fileName":"clip.mov","fileSize":"1048576","folderPath":null,)"
            R"("planRequestId":")" +
                row.id + R"(","roomId":"room-1","supportsDirectUpload":true})");
}

TEST_F(UploadJobTest, TenByteSinglePutEndToEnd) {
  LogCapture logs;
  // Subscribed before the job starts, so that the records of the whole run can reach this
  // receiver.
  auto progress = h_.manager().subscribe();
  const std::string content = "0123456789";
  const auto path = h_.write_file("ten.bin", content);
  const auto row = h_.queue_row(path);
  // The folder is handed to the job at its start; it should come out as the folder path of the
  // session on the fake.
  h_.start(row, std::string("cuts"));
  const auto done = h_.wait_done(row.id);

  EXPECT_EQ(done.state, PersistedTransferState::Completed);
  EXPECT_EQ(done.transferred_bytes, 10u);
  EXPECT_EQ(done.transfer_strategy, "direct_r2_single_put");
  EXPECT_EQ(done.storage_backend, "r2");
  ASSERT_TRUE(done.remote_id);
  EXPECT_FALSE(done.error);

  const auto upload = h_.fake().upload(*done.remote_id);
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->object, content);
  EXPECT_EQ(upload->folder_path, "cuts");
  EXPECT_EQ(upload->status, "complete");
  // The expected checksum is computed from the content by the test support code, then looked for
  // both in the session and in the completion request.
  const std::string crc = lanternwick::testing::crc32_hex(content);
  EXPECT_EQ(upload->crc32, crc);
  const auto completion = h_.fake().requests_to("POST", FakeQuarrytide::kUploadComplete);
  ASSERT_EQ(completion.size(), 1u);
  // The completion of a single PUT carries nothing but the checksum; a multipart one also lists
  // its parts.
  EXPECT_EQ(completion[0].body, R"({"crc32":")" + crc + R"("})");

  const auto events = h_.events(row.id);
  // An ASSERT, because the checks below index events 1 and 2 and would read past the end of a
  // shorter list.
  ASSERT_EQ(event_types(events), (std::vector<TransferEventType>{TransferEventType::Started,
                                                                 TransferEventType::ChunkCompleted,
                                                                 TransferEventType::Completed}));
  EXPECT_EQ(events[1].bytes_delta, 10);
  EXPECT_TRUE(events[1].duration_ms.has_value());
  // The Completed event carries the full size again after the chunk's own 10 bytes, so a sum of
  // bytes_delta over all events would give 20 for this 10-byte file.
  EXPECT_EQ(events[2].bytes_delta, 10);

  // Draining keeps the newest record, which has to be the final state with all bytes counted.
  std::optional<TransferProgress> last;
  while (auto got = progress.try_recv().value) last = got;
  ASSERT_TRUE(last);
  EXPECT_EQ(last->state, TransferProgressState::Completed);
  EXPECT_EQ(last->bytes_transferred, 10u);
  EXPECT_EQ(last->chunks_total, 1u);

  // The signed URL went to object storage and nowhere else.
  EXPECT_FALSE(logs.contains("signature="));
  // The path of the storage URL must stay out of the log as well, not just its signature.
  EXPECT_FALSE(logs.contains("/storage/"));
  EXPECT_EQ(logs.lines_with("direct upload complete").size(), 1u);
  EXPECT_EQ(logs.lines_with("upload mode selected").size(), 1u);
}

TEST_F(UploadJobTest, InitialisationFailingEveryTryEndsAfterEightAttempts) {
  LogCapture logs;
  // Eight drops match the eight tries the job is given. A ninth try would get through, and the
  // transfer would end Completed instead of Failed.
  h_.fake().drop_next("POST", FakeQuarrytide::kUploadInit, 8);
  const auto path = h_.write_file("clip.mov", "abc");
  const auto row = h_.queue_row(path);
  h_.start(row);
  // Twice the default timeout, since seven backoff waits have to pass on the pumped clock before
  // the job gives up.
  const auto done = h_.wait_done(row.id, std::chrono::seconds(60));

  EXPECT_EQ(done.state, PersistedTransferState::Failed);
  ASSERT_TRUE(done.error);
  EXPECT_TRUE(done.error->starts_with("network error: ")) << *done.error;
  auto errors = h_.errors(row.id);
  ASSERT_EQ(errors.size(), 8u);
  std::reverse(errors.begin(), errors.end());  // newest first as stored
  // Attempts are numbered from 1. A dropped connection brings no reply, so the record has the kind
  // "network" and no HTTP status.
  for (std::uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(errors[i].attempt, i + 1);
    EXPECT_EQ(errors[i].error_kind, "network");
    EXPECT_FALSE(errors[i].http_status);
  }
  EXPECT_EQ(logs.lines_with("transfer attempt failed").size(), 8u);
  // One fewer than the failures: the eighth is final and schedules nothing.
  EXPECT_EQ(logs.lines_with("scheduling retry").size(), 7u);
  // The transfer never ran: no attempt on a session started.
  EXPECT_TRUE(h_.events(row.id).empty());
  EXPECT_EQ(count("POST", FakeQuarrytide::kUploadInit), 8u);
}

TEST_F(UploadJobTest, RoomOnAnotherBackendIsRefusedAndItsSessionReleased) {
  // The job learns the backend from the reply to its initialisation. By then the service has
  // already opened a session, which is why the refusal has something to release.
  h_.add_room("room-b", "bunny");
  const auto path = h_.write_file("clip.mov", "abc");
  const auto row = h_.queue_row(path, std::nullopt, "room-b");
  h_.start(row);
  const auto done = h_.wait_done(row.id);

  EXPECT_EQ(done.state, PersistedTransferState::Failed);
  EXPECT_EQ(done.error,
            "invalid input: Lanternwick requires direct R2 uploads, but this room uses 'bunny'. "
            "Switch the room to R2 and queue the upload again");
  // The released session's id is not left in the row, where a later run would try to resume it.
  EXPECT_FALSE(done.remote_id);
  const auto deletes = h_.fake().requests_to("DELETE", FakeQuarrytide::kUpload);
  ASSERT_EQ(deletes.size(), 1u);
  const auto uploads = h_.fake().uploads();
  ASSERT_EQ(uploads.size(), 1u);
  // Compares the deleted id with that of the one session the fake holds, so a DELETE sent for some
  // other id would not pass.
  EXPECT_EQ(deletes[0].path, std::string(FakeQuarrytide::kPrefix) + "uploads/" + uploads[0].id);
  EXPECT_EQ(uploads[0].status, "cancelled");
  EXPECT_TRUE(h_.errors(row.id).empty());  // a refusal of the reply is no failed attempt
}

TEST_F(UploadJobTest, AFailedReleaseIsLoggedAndTheRefusalStands) {
  LogCapture logs;
  h_.add_room("room-b", "bunny");
  // The release itself fails here. The 503 should appear in the log and must not replace the
  // refusal as the row's error.
  h_.fake().fail_next("DELETE", FakeQuarrytide::kUpload, 503, "try later");
  const auto path = h_.write_file("clip.mov", "abc");
  const auto row = h_.queue_row(path, std::nullopt, "room-b");
  h_.start(row);
  const auto done = h_.wait_done(row.id);

  EXPECT_EQ(done.state, PersistedTransferState::Failed);
  ASSERT_TRUE(done.error);
  EXPECT_TRUE(
      done.error->ends_with("this room uses 'bunny'. Switch the room to R2 and queue the "
                            "upload again"));
  const auto warnings = logs.lines_with("failed to release rejected upload session");
  ASSERT_EQ(warnings.size(), 1u);
  // The logged text joins the status and the body of the failed reply, "503" and "try later".
  EXPECT_NE(warnings[0].find("error=server error 503: try later"), std::string::npos)
      << warnings[0];
}

TEST_F(UploadJobTest, CancelWhileTheInitialisationIsOnTheWireDeletesTheNewSession) {
  // The fake handles the request and holds back just the answer, so the session exists on the
  // service while the job does not know its id yet.
  h_.fake().hold_next_reply("POST", FakeQuarrytide::kUploadInit);
  const auto path = h_.write_file("clip.mov", "abc");
  const auto row = h_.queue_row(path);
  h_.start(row);
  // Without this wait the cancellation could come before the request was sent, and there would be
  // no session to clean up.
  ASSERT_TRUE(h_.fake().service().wait_for_stalled(1));
  h_.cancel(row.id);
  // The held reply carries the new session's id. The job needs it for the DELETE, although it has
  // been cancelled in the meantime.
  h_.fake().service().release_stalled();
  const auto done = h_.wait_done(row.id);

  EXPECT_EQ(done.state, PersistedTransferState::Cancelled);
  EXPECT_FALSE(done.error);
  EXPECT_FALSE(done.remote_id);
  const auto uploads = h_.fake().uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].status, "cancelled");
  // One DELETE, from the job itself: the row held no session id that cancel_transfer could have
  // used.
  EXPECT_EQ(count("DELETE", FakeQuarrytide::kUpload), 1u);
  EXPECT_EQ(count("PUT", FakeQuarrytide::kStorageSingle), 0u);
}

TEST_F(UploadJobTest, RetryableFailureAfterTheInitialisationResumesFromTheStatus) {
  // The first PUT fails after the session is open, so the retry has a session to return to and
  // must not open a second one.
  h_.fake().fail_next("PUT", FakeQuarrytide::kStorageSingle, 503);
  const std::string content = "resumable bytes";
  const auto path = h_.write_file("clip.mov", content);
  const auto row = h_.queue_row(path);
  h_.start(row);
  const auto done = h_.wait_done(row.id);

  EXPECT_EQ(done.state, PersistedTransferState::Completed);
  EXPECT_EQ(count("POST", FakeQuarrytide::kUploadInit), 1u);
  // The second attempt gets its upload URL from the session's status, which accounts for one GET
  // and a second PUT beside the single initialisation.
  EXPECT_EQ(count("GET", FakeQuarrytide::kUploadStatus), 1u);
  EXPECT_EQ(count("PUT", FakeQuarrytide::kStorageSingle), 2u);
  EXPECT_EQ(h_.fake().upload(*done.remote_id)->object, content);
  const auto errors = h_.errors(row.id);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].attempt, 1u);
  EXPECT_EQ(errors[0].http_status, 503);
}

TEST_F(UploadJobTest, RetriedRowWhoseSessionIsCompleteCompletesWithoutSending) {
  const std::string content = "already there";
  const auto path = h_.write_file("clip.mov", content);
  // The service already counts this upload as finished, as after a run that ended before the row
  // could record it.
  const std::string upload_id = seed_single_put("clip.mov", content, "complete");
  const auto row = h_.queue_row(path, upload_id);
  h_.start(row);
  const auto done = h_.wait_done(row.id);

  EXPECT_EQ(done.state, PersistedTransferState::Completed);
  // The row counts the full size even though this run sent no byte.
  EXPECT_EQ(done.transferred_bytes, content.size());
  EXPECT_EQ(count("POST", FakeQuarrytide::kUploadInit), 0u);
  EXPECT_EQ(count("GET", FakeQuarrytide::kUploadStatus), 1u);
  EXPECT_EQ(count("PUT", FakeQuarrytide::kStorageSingle), 0u);
  EXPECT_EQ(count("POST", FakeQuarrytide::kUploadComplete), 0u);
  const auto events = h_.events(row.id);
  // No ChunkCompleted between the two, because nothing was sent.
  EXPECT_EQ(event_types(events), (std::vector<TransferEventType>{TransferEventType::Started,
                                                                 TransferEventType::Completed}));
}

TEST_F(UploadJobTest, RetriedRowWhoseSessionFailedEndsWithTheServiceMessage) {
  const std::string content = "rejected";
  const auto path = h_.write_file("clip.mov", content);
  // Two cases: a failed session with a message of its own, and one without, for which the job
  // supplies a fixed text. Both sessions live on one fake, so the counts after the loop cover both
  // passes.
  for (const auto& [message, expected] :
       std::vector<std::pair<std::optional<std::string>, std::string>>{
           {"virus found", "state error: virus found"},
           {std::nullopt, "state error: upload failed on the server"}}) {
    SCOPED_TRACE(expected);
    const std::string upload_id = seed_single_put("clip.mov", content, "failed", message);
    const auto row = h_.queue_row(path, upload_id);
    h_.start(row);
    const auto done = h_.wait_done(row.id);
    EXPECT_EQ(done.state, PersistedTransferState::Failed);
    EXPECT_EQ(done.error, expected);
    EXPECT_EQ(h_.errors(row.id).size(), 1u);  // final: no second attempt
  }
  EXPECT_EQ(count("PUT", FakeQuarrytide::kStorageSingle), 0u);
  EXPECT_EQ(count("DELETE", FakeQuarrytide::kUpload), 0u);  // the session is kept
}

TEST_F(UploadJobTest, ResumedSessionOnAnotherBackendIsRefusedAndReleased) {
  h_.add_room("room-b", "bunny");
  const std::string content = "moved rooms";
  const auto path = h_.write_file("clip.mov", content);
  // Built by hand because seed_single_put places its sessions in the default room, whose backend
  // is accepted.
  FakeUpload upload;
  upload.room_id = "room-b";
  upload.file_name = "clip.mov";
  upload.file_size = content.size();
  upload.mode = "s3_single_put";
  upload.part_size = content.size();
  upload.part_count = 1;
  const std::string upload_id = h_.fake().seed_upload(std::move(upload));
  const auto row = h_.queue_row(path, upload_id, "room-b");
  h_.start(row);
  const auto done = h_.wait_done(row.id);

  EXPECT_EQ(done.state, PersistedTransferState::Failed);
  // The text says "this session" where the refusal of a new upload says "this room": here the
  // backend was found in the status of an existing session.
  EXPECT_EQ(done.error,
            "invalid input: Lanternwick requires direct R2 uploads, but this session uses "
            "'bunny'. Switch the room to R2 and queue the upload again");
  EXPECT_EQ(count("DELETE", FakeQuarrytide::kUpload), 1u);
  EXPECT_EQ(count("PUT", FakeQuarrytide::kStorageSingle), 0u);
}

TEST_F(UploadJobTest, RowWithASessionButNoFingerprintIsRefusedAndReleased) {
  const std::string content = "old build";
  const auto path = h_.write_file("clip.mov", content);
  const std::string upload_id = seed_single_put("clip.mov", content, "uploading");
  auto row = h_.queue_row(path, upload_id);
  // Without the stored modification time the job cannot tell whether the file is still the one the
  // session was opened for, so it refuses to add bytes to that session.
  row.source_modified_ns.reset();
  // Saved again before the start, so that the stored row lacks the fingerprint as well as the copy
  // handed to the job.
  ASSERT_TRUE(h_.store().save_transfer(row));
  h_.start(row);
  const auto done = h_.wait_done(row.id);

  EXPECT_EQ(done.state, PersistedTransferState::Failed);
  EXPECT_EQ(done.error,
            "invalid input: This upload was started by an older Lanternwick build without a "
            "source fingerprint. Queue the file again to avoid mixing multipart data");
  EXPECT_EQ(count("DELETE", FakeQuarrytide::kUpload), 1u);
  // Like the backend refusals, this is a decision about the row and not a failed attempt, so no
  // error record is written.
  EXPECT_TRUE(h_.errors(row.id).empty());
}

TEST_F(UploadJobTest, PauseBeforeThePutHoldsItUntilResumed) {
  const std::string content = "paused first";
  const auto path = h_.write_file("clip.mov", content);
  const auto row = h_.queue_row(path);
  TransferControl paused;
  // Setting the flag in the starting control avoids a race: a pause requested after the start
  // could arrive when the small PUT is already done.
  paused.paused = true;
  h_.start(row, std::nullopt, paused);

  // Waits for both conditions. The stored session id shows that the pause does not hold back the
  // initialisation, just the PUT after it.
  ASSERT_TRUE(eventually([&] {
    const auto stored = h_.row(row.id);
    return stored && stored->state == PersistedTransferState::Paused && stored->remote_id;
  }));
  EXPECT_EQ(count("POST", FakeQuarrytide::kUploadInit), 1u);
  EXPECT_EQ(count("PUT", FakeQuarrytide::kStorageSingle), 0u);

  ASSERT_TRUE(h_.manager().resume_transfer(row.id));
  const auto done = h_.wait_done(row.id);
  EXPECT_EQ(done.state, PersistedTransferState::Completed);
  EXPECT_EQ(h_.fake().upload(*done.remote_id)->object, content);
}

TEST(UploadStallTest, PutThatStopsMovingFailsAfterTheStallLimitAndIsRetried) {
  TransferTimings timings;
  timings.put_stall_watchdog = std::chrono::milliseconds(5);
  // The pump moves the clock by a whole second per step, so the 300-second stall limit takes about
  // 300 steps and not five minutes.
  UploadHarness h(FakeQuarrytideOptions{}, timings, std::chrono::seconds(1));
  h.fake().hold_next_reply("PUT", FakeQuarrytide::kStorageSingle);
  const std::string content = "stalls once";
  const auto path = h.write_file("clip.mov", content);
  const auto row = h.queue_row(path);
  h.start(row);
  // Fast time until the stalled PUT has been given up, then a pace that leaves the healthy retry
  // far from its own limit.
  ASSERT_TRUE(eventually([&] { return h.errors(row.id).size() == 1; }));
  // At one second per step even a healthy PUT could seem stalled, so the pump is replaced as soon
  // as the first failure is recorded.
  h.pump(std::chrono::milliseconds(20));
  const auto done = h.wait_done(row.id);

  EXPECT_EQ(done.state, PersistedTransferState::Completed);
  const auto errors = h.errors(row.id);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "network error: upload made no progress for 300 seconds");
  EXPECT_EQ(h.fake().requests_to("PUT", FakeQuarrytide::kStorageSingle).size(), 2u);
  EXPECT_EQ(h.fake().requests_to("GET", FakeQuarrytide::kUploadStatus).size(), 1u);
  // A stall is retried on the same session, so nothing may delete it.
  EXPECT_EQ(h.fake().requests_to("DELETE", FakeQuarrytide::kUpload).size(), 0u);
  // The first PUT's reply is let go after the job has ended, so it cannot have been what completed
  // the transfer.
  h.fake().service().release_stalled();
}

TEST(UploadPacingTest, ALowLimitKeepsTheBodyMovingPastAShortServerReadTimeout) {
  FakeQuarrytideOptions options;
  options.body_read_timeout = std::chrono::milliseconds(300);
  // Engine time runs at most five times real time (1 ms steps, a tick of at least 200 us), so a
  // wait for a whole 4 MiB read chunk at 2 MiB/s idles the connection past the server's timeout,
  // while 25 ms slices stay far inside it.
  UploadHarness h(options, {}, std::chrono::milliseconds(1));
  auto progress = h.manager().subscribe();
  std::string content(4 * 1024 * 1024, '\0');
  // 7 * i repeats every 256 bytes, and i / 251 shifts the pattern so that blocks differ: byte 0 is
  // 0 and byte 256 is 1. A slice sent twice or out of place therefore shows up in the comparison.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  const auto path = h.write_file("slow.bin", content);
  const auto row = h.queue_row(path);
  // At 2 MiB/s the 4 MiB body takes 2 seconds of engine time, which is at least 0.4 seconds of
  // real time and so longer than the server's 300 ms read timeout.
  h.start(row, std::nullopt, TransferControl{2 * 1024 * 1024, false, false});
  const auto done = h.wait_done(row.id);

  ASSERT_EQ(done.state, PersistedTransferState::Completed) << done.error.value_or("");
  EXPECT_EQ(h.fake().upload(*done.remote_id)->object, content);
  // A second PUT would mean that the server had timed out on the first and the job had hidden it
  // by retrying.
  EXPECT_EQ(h.fake().requests_to("PUT", FakeQuarrytide::kStorageSingle).size(), 1u);
  // Progress climbs in small steps, not in one jump per read chunk.
  std::vector<std::uint64_t> running;
  while (auto got = progress.try_recv().value) {
    if (got->state == TransferProgressState::Running) running.push_back(got->bytes_transferred);
  }
  // With too few records the limit on the step size below would prove nothing.
  ASSERT_GE(running.size(), 4u);
  std::uint64_t largest_step = 0;
  for (std::size_t i = 1; i < running.size(); ++i) {
    // Rises alone are measured. Both values are unsigned, so the difference of a fall would wrap
    // to a huge step.
    if (running[i] > running[i - 1]) largest_step = std::max(largest_step, running[i] - running[i - 1]);
  }
  // 512 KiB is an eighth of the 4 MiB read chunk. A 25 ms slice at 2 MiB/s is about 52 KiB, so
  // some ten slices fit between two records before this fails.
  EXPECT_LE(largest_step, 512u * 1024) << running.size() << " records";
}

TEST(UploadPauseTest, APauseLongerThanTheServerReadTimeoutRestartsTheSinglePut) {
  FakeQuarrytideOptions options;
  options.body_read_timeout = std::chrono::milliseconds(300);
  // Slow enough at 1 MiB/s on engine time that the pause lands inside the body.
  UploadHarness h(options, {}, std::chrono::milliseconds(1));
  auto progress = h.manager().subscribe();
  std::string content(3 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13 + i / 509);
  const auto path = h.write_file("paused.bin", content);
  const auto row = h.queue_row(path);
  h.start(row, std::nullopt, TransferControl{1024 * 1024, false, false});
  // Waits until more than 256 KiB of the 3 MiB are reported as sent, so that the pause cuts into a
  // body under way and not into the time before it.
  ASSERT_TRUE(eventually([&] {
    while (auto got = progress.try_recv().value) {
      if (got->state == TransferProgressState::Running && got->bytes_transferred > 256 * 1024) {
        return true;
      }
    }
    return false;
  }));
  ASSERT_TRUE(h.manager().pause_transfer(row.id));
  ASSERT_TRUE(eventually([&] { return h.row(row.id)->state == PersistedTransferState::Paused; }));
  // Past the server's read timeout in real time: a PUT held open through it would get 400.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // Still paused after a full second: the end of the interrupted PUT must not have turned the
  // pause into a failure.
  EXPECT_EQ(h.row(row.id)->state, PersistedTransferState::Paused);
  ASSERT_TRUE(h.manager().resume_transfer(row.id));
  // Steps five times as large let the restarted PUT, which sends the 3 MiB from the first byte
  // again, finish sooner under the same rate limit.
  h.pump(std::chrono::milliseconds(5));
  const auto done = h.wait_done(row.id);

  ASSERT_EQ(done.state, PersistedTransferState::Completed) << done.error.value_or("");
  // The object must be the content exactly once, without the bytes of the interrupted PUT in front
  // of it.
  EXPECT_EQ(h.fake().upload(*done.remote_id)->object, content);
  EXPECT_TRUE(h.errors(row.id).empty()) << "a pause is not a failed attempt";
  // The restarted PUT took a URL from the session's status.
  EXPECT_GE(h.fake().requests_to("GET", FakeQuarrytide::kUploadStatus).size(), 1u);
}

// Has no shared harness, because the test needs a watchdog interval that can be set just when a
// harness is built.
class UploadCancelTest : public ::testing::TestWithParam<bool> {};

// true: the cancellation wakes the job (as cancel_transfer does); false: only the control says so,
// and the PUT's own watchdog tick must notice it.
TEST_P(UploadCancelTest, CancelDuringThePutDeletesTheSession) {
  const bool wake = GetParam();
  TransferTimings timings;
  // A short tick, so that the case without a wake-up notices the cancelled control soon while it
  // waits for the PUT's reply.
  timings.put_stall_watchdog = std::chrono::milliseconds(20);
  UploadHarness h(FakeQuarrytideOptions{}, timings);
  h.fake().hold_next_reply("PUT", FakeQuarrytide::kStorageSingle);
  const auto path = h.write_file("clip.mov", std::string(64 * 1024, 'c'));
  const auto row = h.queue_row(path);
  h.start(row);
  // Cancels once the request has reached the fake and its reply is held, so the PUT cannot finish
  // first.
  ASSERT_TRUE(h.fake().service().wait_for_stalled(1));
  h.cancel(row.id, wake);
  const auto done = h.wait_done(row.id);

  EXPECT_EQ(done.state, PersistedTransferState::Cancelled);
  // The row keeps the session id here, unlike after a cancellation during the initialisation, when
  // none had been stored.
  ASSERT_TRUE(done.remote_id);
  // The job deletes the session; cancel_transfer, when it ran, asked for that too.
  const auto deletes = h.fake().requests_to("DELETE", FakeQuarrytide::kUpload);
  ASSERT_EQ(deletes.size(), wake ? 2u : 1u);
  for (const auto& request : deletes) {
    EXPECT_EQ(request.path, std::string(FakeQuarrytide::kPrefix) + "uploads/" + *done.remote_id);
  }
  EXPECT_EQ(h.fake().upload(*done.remote_id)->status, "cancelled");
  EXPECT_TRUE(h.fake().requests_to("POST", FakeQuarrytide::kUploadComplete).empty());
  h.fake().service().release_stalled();
}

// Bool() supplies false and true, so the test runs once for each way of cancelling.
INSTANTIATE_TEST_SUITE_P(Wake, UploadCancelTest, ::testing::Bool());

}  // namespace
}  // namespace lanternwick::transfer

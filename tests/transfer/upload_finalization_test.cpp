// The wait for the service to finalise an upload: its status polls, its ends and its deadline, on
// the fake clock.

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "core/transfer/upload/upload_completion.h"
#include "tests/support/fake_quarrytide.h"
#include "tests/transfer/upload_harness.h"

namespace lanternwick::transfer {
namespace {

using lanternwick::testing::FakeQuarrytide;
using lanternwick::testing::FakeUpload;
using testing::UploadHarness;

// The wait for finalisation runs on a second thread against a fake service and a clock that moves
// only when a test advances it. A test scripts the status words it wants, starts the wait, then
// lets one sleep at a time pass and counts the status requests that follow. Without a script the
// seeded upload keeps answering that it is still finalising. The outcome is read from the future,
// whose timeout is in real time and only bounds a hang.
constexpr std::uint64_t kSize = 10;

class UploadFinalizationTest : public ::testing::Test {
 protected:
  // The pump step of 0 keeps the harness from starting its clock pump; otherwise fake time would
  // run on by itself and the poll counts would not be exact.
  UploadFinalizationTest() : h_({}, {}, std::chrono::nanoseconds(0)) {
    FakeUpload upload;
    upload.room_id = std::string(UploadHarness::kRoom);
    upload.file_name = "clip.mov";
    upload.file_size = kSize;
    upload.mode = "s3_single_put";
    upload.part_size = kSize;
    upload.part_count = 1;
    upload.status = "finalizing";
    upload.finalizing_polls_left = 1 << 30;  // finalizing until a test scripts another word
    upload_id_ = h_.fake().seed_upload(std::move(upload));
    state::PersistedTransfer row;
    row.id = "t-1";
    row.kind = state::TransferKind::Upload;
    row.state = state::PersistedTransferState::Running;
    // The waits below run under this row's id, and the cancellation test reads its state back.
    EXPECT_TRUE(h_.store().save_transfer(row));
  }

  // Replies are used up one per request, in the order they were scripted.
  void script_status(std::string_view word, std::optional<std::string> message = std::nullopt) {
    h_.fake().service().script("GET", FakeQuarrytide::kUploadStatus,
                               h_.fake().upload_status_reply(upload_id_, word, message));
  }

  // A thread of its own is needed because the call blocks on the fake clock, which the test thread
  // has to advance.
  std::future<Result<void>> wait(std::string word, std::optional<std::string> message = {}) {
    return std::async(std::launch::async, [this, word, message] {
      return await_upload_finalization(h_.manager(), "t-1", upload_id_, word, message, kSize, 1);
    });
  }

  // Lets the wait's next 2 s sleep pass and waits for the status request that follows it.
  void next_poll(std::chrono::seconds step = std::chrono::seconds(2)) {
    // Counted before the clock moves, so that a request made at once is still seen as new.
    const std::size_t before = status_requests();
    // The clock may move only once the wait is asleep. A sleep begun after the advance would be
    // measured from the later time and would not end.
    h_.clock().wait_for_sleepers(1);
    h_.clock().advance(step);
    ASSERT_TRUE(testing::eventually([&] { return status_requests() > before; }));
  }

  std::size_t status_requests() {
    return h_.fake().requests_to("GET", FakeQuarrytide::kUploadStatus).size();
  }

  UploadHarness h_;
  std::string upload_id_;
};

TEST_F(UploadFinalizationTest, PollsEveryTwoSecondsUntilTheServiceSaysCompleted) {
  // Subscribed before the wait starts, so that its first progress event is not missed.
  auto progress = h_.manager().subscribe();
  script_status("finalizing");
  // The spaces and capitals check that the word is normalised before it is compared.
  script_status(" COMPLETED ");
  auto done = wait("finalizing");
  next_poll();
  next_poll();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(done.get());
  EXPECT_EQ(status_requests(), 2u);
  int finalizing = 0;
  while (auto got = progress.try_recv().value) {
    EXPECT_EQ(got->state, TransferProgressState::Finalizing);
    EXPECT_EQ(got->bytes_transferred, kSize);
    ++finalizing;
  }
  EXPECT_EQ(finalizing, 2);  // one before each status request
}

TEST_F(UploadFinalizationTest, EndsAtOnceOnAFinalReplyWord) {
  // The word passed in is judged first, so a final or unknown one returns on the calling thread
  // with no sleep and no request.
  EXPECT_TRUE(await_upload_finalization(h_.manager(), "t-1", upload_id_, "complete", {}, kSize, 1));
  EXPECT_EQ(await_upload_finalization(h_.manager(), "t-1", upload_id_, "failed",
                                      std::string("bad checksum"), kSize, 1),
            fail(CoreError::state("bad checksum")));
  EXPECT_EQ(await_upload_finalization(h_.manager(), "t-1", upload_id_, "done", {}, kSize, 1),
            fail(CoreError::state("unsupported remote upload status 'done'")));
  EXPECT_EQ(status_requests(), 0u);
}

TEST_F(UploadFinalizationTest, FailedStatusGivesTheServiceMessageOrTheFixedText) {
  struct Case {
    std::optional<std::string> message;
    std::string word;
    std::string expected;
  };
  // The service's message wins; without one the text depends on the word, which may be in mixed
  // case.
  for (const Case& c :
       {Case{"checksum rejected", "failed", "checksum rejected"},
        Case{std::nullopt, "failed", "upload finalization failed on the server"},
        Case{std::nullopt, "Cancelled", "upload was cancelled during finalization"}}) {
    SCOPED_TRACE(c.expected);
    script_status(c.word, c.message);
    auto done = wait("assembling");
    next_poll();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(done.get(), fail(CoreError::state(c.expected)));
  }
}

TEST_F(UploadFinalizationTest, GivesUpAfterTheSessionDeadline) {
  auto done = wait("finalizing");
  next_poll(std::chrono::seconds(172799));
  // 172799 s have passed: not more than the deadline, so one more poll.
  next_poll();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(
      done.get(),
      fail(CoreError::state("upload finalization did not finish before the session deadline")));
  // The first poll comes at 172799 s and the second at 172801 s. The wait gives up only after that
  // second poll, hence two requests.
  EXPECT_EQ(status_requests(), 2u);
}

TEST_F(UploadFinalizationTest, CancellationEndsTheWait) {
  auto done = wait("queued");
  // The cancellation must land while the wait is sleeping, after it has passed its first look at
  // the control.
  h_.clock().wait_for_sleepers(1);
  TransferControl cancelled;
  cancelled.cancelled = true;
  ASSERT_TRUE(h_.manager().set_control("t-1", cancelled));
  h_.clock().advance(
      std::chrono::seconds(2));  // the poll sees a status, the next round the control
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(done.get(), fail(CoreError::state("transfer cancelled")));
  // The test set only the control, and the row was saved as Running, so the wait has to end it as
  // Cancelled.
  EXPECT_EQ(h_.row("t-1")->state, state::PersistedTransferState::Cancelled);
}

}  // namespace
}  // namespace lanternwick::transfer

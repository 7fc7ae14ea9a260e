// The progress forwarder: merging per transfer, final records at once, notifications, lag.

#include "app/shell/setup/progress_forwarder.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/fake_app.h"
#include "tests/support/log_capture.h"

namespace lanternwick::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using transfer::TransferProgress;
using transfer::TransferProgressState;

// Feeds transfer records to the merger and to the forwarding loop and checks what reaches the app.
// The merger tests call on_tick by hand, so they need no clock or thread, and forward_record adds
// the notification step to the merging. The loop tests send the records through a broadcast: the
// subscription comes before the sends, and closing the broadcast ends the loop after the records
// it still holds. The inputs come from this helper, with a total of 100 bytes and the fields it
// does not set left at their defaults.
TransferProgress record(std::string id, TransferProgressState state, std::uint64_t bytes = 0) {
  TransferProgress p;
  p.transfer_id = std::move(id);
  p.state = state;
  p.bytes_transferred = bytes;
  p.total_bytes = 100;
  return p;
}

// The list is declared before the merger because the merger's callback writes to it through this;
// for the same reason a Recorded must stay where it was built and not be copied or moved.
struct Recorded {
  std::vector<TransferProgress> emitted;
  ProgressMerger merger{[this](const TransferProgress& p) { emitted.push_back(p); }};
};

TEST(ProgressMerger, KeepsOnlyTheLatestMovingRecordOfATransferUntilTheTick) {
  testing::FakeApp app;
  Recorded r;
  forward_record(app, r.merger, record("T", TransferProgressState::Running, 10));
  forward_record(app, r.merger, record("T", TransferProgressState::Running, 20));
  EXPECT_TRUE(r.emitted.empty());
  r.merger.on_tick();
  ASSERT_EQ(r.emitted.size(), 1u);
  EXPECT_EQ(r.emitted[0].bytes_transferred, 20u);
  r.merger.on_tick();
  EXPECT_EQ(r.emitted.size(), 1u);  // the table was emptied
  EXPECT_TRUE(app.notifications().empty());
}

TEST(ProgressMerger, AFinalRecordGoesAtOnceAndDropsThePendingOne) {
  testing::FakeApp app;
  Recorded r;
  forward_record(app, r.merger, record("T", TransferProgressState::Running, 10));
  forward_record(app, r.merger, record("T", TransferProgressState::Completed, 100));
  ASSERT_EQ(r.emitted.size(), 1u);
  EXPECT_EQ(r.emitted[0].state, TransferProgressState::Completed);
  // Had the Running record stayed pending, this tick would send 10 bytes after the page had seen
  // 100.
  r.merger.on_tick();
  EXPECT_EQ(r.emitted.size(), 1u);
  auto notes = app.notifications();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].title, "Transfer complete");
  EXPECT_EQ(notes[0].body, "Transfer T finished.");
}

TEST(ProgressMerger, SortsEveryStateIntoMergedOrImmediate) {
  struct Case {
    TransferProgressState state;
    bool merged;
  };
  for (auto [state, merged] :
       {Case{TransferProgressState::Queued, true}, Case{TransferProgressState::Running, true},
        Case{TransferProgressState::Finalizing, true}, Case{TransferProgressState::Paused, false},
        Case{TransferProgressState::Completed, false}, Case{TransferProgressState::Failed, false},
        Case{TransferProgressState::Cancelled, false}}) {
    // A fresh merger for each state, so that an immediate record cannot clear what an earlier
    // state left pending. Paused goes out at once too, like the three end states.
    Recorded r;
    r.merger.on_record(record("T", state));
    EXPECT_EQ(r.emitted.size(), merged ? 0u : 1u) << static_cast<int>(state);
    EXPECT_EQ(r.merger.pending(), merged ? 1u : 0u) << static_cast<int>(state);
  }
}

TEST(ProgressMerger, ThreePendingTransfersGiveThreeEventsOnOneTick) {
  Recorded r;
  r.merger.on_record(record("A", TransferProgressState::Running, 1));
  r.merger.on_record(record("B", TransferProgressState::Running, 2));
  r.merger.on_record(record("C", TransferProgressState::Finalizing, 3));
  r.merger.on_tick();
  std::vector<std::string> ids;
  for (const auto& p : r.emitted) ids.push_back(p.transfer_id);
  // The merger keeps one record per transfer, and the order in which a tick emits them is left
  // open.
  EXPECT_THAT(ids, UnorderedElementsAre("A", "B", "C"));
}

TEST(TransferNotification, OnlyACompletedRecordNotifiesAndAFailureToShowIsDropped) {
  testing::FakeApp app;
  for (auto state : {TransferProgressState::Queued, TransferProgressState::Running,
                     TransferProgressState::Finalizing, TransferProgressState::Paused,
                     TransferProgressState::Failed, TransferProgressState::Cancelled}) {
    show_transfer_notification(app, record("T", state));
  }
  EXPECT_TRUE(app.notifications().empty());
  show_transfer_notification(app, record("T", TransferProgressState::Completed));
  show_transfer_notification(app, record("T", TransferProgressState::Completed));
  EXPECT_EQ(app.notifications().size(), 2u);  // no de-duplication
  {
    // The braces release the app's lock before the next call, which uses the same app.
    auto lock = app.lock();
    app.notification_failure = "no daemon";
  }
  show_transfer_notification(app, record("T", TransferProgressState::Completed));
  EXPECT_EQ(app.notifications().size(), 2u);
}

// The loop over a broadcast of its own: a small ring shows the lag, closing it ends the loop.
TEST(ProgressForwarderLoop, ALagWarnsOnceAndTheRestStillArrivesThenCloseEnds) {
  testing::LogCapture logs;
  testing::FakeApp app;
  // The ring holds 4 of the 10 records sent before anyone reads, so T0 to T5 are lost, 10 - 4 = 6,
  // and T6 to T9 arrive. They are Completed so that each goes out without waiting for a tick and
  // also notifies.
  Broadcast<TransferProgress> broadcast(4);
  auto receiver = broadcast.subscribe();
  for (int i = 0; i < 10; ++i) {
    broadcast.send(record("T" + std::to_string(i), TransferProgressState::Completed));
  }
  broadcast.close();
  run_progress_forwarder({}, app, std::move(receiver));  // returns once closed and drained

  auto lagged = logs.lines_with("transfer-progress subscriber lagged");
  ASSERT_EQ(lagged.size(), 1u);
  EXPECT_THAT(lagged[0], ::testing::HasSubstr("lagged=6"));
  std::vector<std::string> payloads;
  for (const auto& e : app.events()) {
    EXPECT_EQ(e.name, "transfer-progress");
    payloads.push_back(e.payload);
  }
  ASSERT_EQ(payloads.size(), 4u);
  EXPECT_EQ(payloads[0],
            R"({"transfer_id":"T6","state":"Completed","bytes_transferred":0,"total_bytes":100,)"
            R"("speed_bps":0,"eta_seconds":null,"chunks_completed":0,"chunks_total":0})");
  EXPECT_EQ(app.notifications().size(), 4u);  // lost records notify nobody
  // The log must not carry the records themselves, so their field name may appear in no line.
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find("transfer_id"), std::string::npos);
}

TEST(ProgressForwarderLoop, MergedRecordsReachThePageOnATickAndACloseEndsTheLoop) {
  testing::FakeApp app;
  Broadcast<TransferProgress> broadcast(16);
  auto receiver = broadcast.subscribe();
  // The receiver is captured by reference and moved from on the new thread, so this thread must
  // not touch it again.
  std::jthread loop([&](std::stop_token stop) {
    run_progress_forwarder(stop, app, std::move(receiver),
                           ProgressForwarderTimings{std::chrono::milliseconds(5)});
  });
  broadcast.send(record("T", TransferProgressState::Running, 10));
  broadcast.send(record("T", TransferProgressState::Running, 20));
  // Looks for the latest value instead of counting events, since a tick may fall between the two
  // sends and let the 10-byte record out first.
  auto has_latest = [&] {
    for (const auto& e : app.events()) {
      if (e.payload.find(R"("bytes_transferred":20)") != std::string::npos) return true;
    }
    return false;
  };
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!has_latest() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(has_latest());
  broadcast.close();
  loop.join();  // the closed broadcast ends the loop without a stop request
}

}  // namespace
}  // namespace lanternwick::shell

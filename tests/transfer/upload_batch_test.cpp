// The upload batch against the fake service: what the user does to its rows from the moment their
// save makes them visible (a pause, a cancellation) stands, and a start that throws leaves no row
// queued without a job.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/state/records.h"
#include "core/transfer/queue/transfer_manager.h"
#include "core/transfer/upload/upload_batch.h"
#include "tests/support/fake_quarrytide.h"
#include "tests/transfer/upload_harness.h"

namespace lanternwick::transfer {
namespace {

using lanternwick::testing::FakeQuarrytide;
using state::PersistedTransfer;
using state::PersistedTransferState;
using testing::eventually;
using testing::UploadHarness;

class UploadBatchTest : public ::testing::Test {
 protected:
  state::PersistedTransferJob make_job() {
    std::lock_guard rows(h_.manager().job_rows_lock());
    auto job =
        h_.manager().create_job(state::TransferKind::Upload, std::string(UploadHarness::kRoom),
                                "batch", std::nullopt, std::nullopt);
    EXPECT_TRUE(job) << job.error().display();
    return job.value_or(state::PersistedTransferJob{});
  }

  // `count` files "f{i}.bin" of `content`, as the batch takes them.
  std::vector<UploadRequest> files(const state::PersistedTransferJob& job, std::size_t count,
                                   const std::string& content = "abc") {
    std::vector<UploadRequest> requests;
    for (std::size_t i = 0; i < count; ++i) {
      const auto path = h_.write_file("f" + std::to_string(i) + ".bin", content);
      requests.push_back(
          {std::string(UploadHarness::kRoom), path.string(), std::nullopt, job.id, std::nullopt});
    }
    return requests;
  }

  // The file name of every upload session opened, in the order the service was asked.
  std::vector<std::pair<std::size_t, std::string>> sessions_opened() {
    std::vector<std::pair<std::size_t, std::string>> opened;
    const auto requests = h_.fake().service().requests();
    for (std::size_t i = 0; i < requests.size(); ++i) {
      if (requests[i].method != "POST" || requests[i].path != FakeQuarrytide::kUploadInit) continue;
      auto body = nlohmann::json::parse(requests[i].body, nullptr, false);
      if (body.is_object() && body.contains("fileName") && body["fileName"].is_string()) {
        opened.emplace_back(i, body["fileName"].get<std::string>());
      }
    }
    return opened;
  }

  UploadHarness h_;
};

TEST_F(UploadBatchTest, ACancelAndAPauseJustAfterTheSaveStand) {
  const auto job = make_job();
  std::string cancelled, paused;
  h_.hooks().after_save_transfers = [&](std::span<const PersistedTransfer> rows,
                                        const Result<std::vector<Result<void>>>&) {
    if (rows.size() < 3 || !cancelled.empty()) return;
    cancelled = rows[0].id;
    paused = rows[1].id;
    // The rows are in the queue the page reads from here on: the user acts on two of them.
    EXPECT_TRUE(h_.manager().cancel_transfer(cancelled));
    EXPECT_TRUE(h_.manager().pause_transfer(paused));
  };

  const auto outcomes = queue_upload_batch(h_.manager(), job, files(job, 3));
  ASSERT_EQ(outcomes.size(), 3u);
  for (const auto& outcome : outcomes) ASSERT_TRUE(outcome) << outcome.error().display();
  ASSERT_FALSE(cancelled.empty());
  const std::string other = outcomes[2]->transfer_id;

  EXPECT_EQ(h_.wait_done(other).state, PersistedTransferState::Completed);
  EXPECT_TRUE(eventually([&] {
    auto row = h_.row(paused);
    return row && row->state == PersistedTransferState::Paused;
  })) << "the paused row never reached its pause";
  auto control = h_.manager().control_for(paused);
  ASSERT_TRUE(control);
  EXPECT_TRUE(control->paused);
  EXPECT_EQ(h_.wait_done(cancelled).state, PersistedTransferState::Cancelled);

  const std::string cancelled_name = h_.row(cancelled)->file_name;
  const std::string paused_name = h_.row(paused)->file_name;
  for (const auto& [index, name] : sessions_opened()) {
    EXPECT_NE(name, cancelled_name) << "a session was opened for the cancelled row";
  }
  for (const auto& upload : h_.fake().uploads()) {
    if (upload.file_name == paused_name) {
      EXPECT_NE(upload.status, "complete");
    }
  }
  EXPECT_EQ(h_.row(paused)->state, PersistedTransferState::Paused);
}

// The user cancels rows as fast as the page shows them, while the batch saves and starts its runs.
// The upload gate is held meanwhile, so that no job can run before the user has cancelled every
// row: then no row may ever get a session.
TEST_F(UploadBatchTest, RowsCancelledAsSoonAsTheyAreListedNeverGetAJob) {
  constexpr std::size_t kFiles = 3000;
  const auto job = make_job();
  auto requests = files(job, kFiles, "x");
  std::vector<ConcurrencyPermit> gate;
  while (auto permit = h_.manager().upload_gate().try_acquire()) gate.push_back(std::move(*permit));
  ASSERT_FALSE(gate.empty());

  std::atomic<std::size_t> cancels{0};
  // The newest rows first, a few at a time between listings: a run just saved is what the user
  // sees come in, and its last rows are the last its start reaches.
  std::jthread canceller([&](std::stop_token stop) {
    std::set<std::string> done;
    while (!stop.stop_requested()) {
      auto rows = h_.store().list_transfers();
      int cancelled = 0;
      for (const PersistedTransfer& row : rows.value_or(std::vector<PersistedTransfer>{})) {
        if (row.state != PersistedTransferState::Queued || !done.insert(row.id).second) continue;
        (void)h_.manager().cancel_transfer(row.id);
        ++cancels;
        if (++cancelled == 32) break;
      }
      if (cancelled < 32) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  const auto outcomes = queue_upload_batch(h_.manager(), job, std::move(requests));
  for (const auto& outcome : outcomes) ASSERT_TRUE(outcome) << outcome.error().display();
  const auto all_cancelled = [&] {
    auto rows = h_.store().list_transfers();
    if (!rows || rows->size() != kFiles) return false;
    for (const PersistedTransfer& row : *rows) {
      if (row.state != PersistedTransferState::Cancelled) return false;
    }
    return true;
  };
  ASSERT_TRUE(eventually(all_cancelled, std::chrono::seconds(600)))
      << cancels.load() << " rows cancelled";
  canceller.request_stop();
  canceller.join();
  gate.clear();
  EXPECT_TRUE(eventually([&] { return h_.manager().live_jobs() == 0; }, std::chrono::seconds(120)))
      << "the batch's jobs did not end";

  const auto opened = sessions_opened();
  std::printf("rows cancelled: %zu, sessions opened: %zu\n", cancels.load(), opened.size());
  EXPECT_TRUE(opened.empty()) << opened.size() << " cancelled rows got a job that opened a session";
}

// A start that throws (here the store, as the start checks a cancelled row) ends every saved row
// of its run not yet started as failed with the exception's text, which a retry reaches.
TEST_F(UploadBatchTest, AStartThatThrowsFailsTheRowsItLeftWithoutAJob) {
  const auto job = make_job();
  std::atomic<bool> armed{false};
  std::string cancelled;
  h_.hooks().after_load = [&](std::string_view id) {
    if (armed.load() && id == cancelled) throw std::runtime_error("the store went away");
  };
  h_.hooks().after_save_transfers = [&](std::span<const PersistedTransfer> rows,
                                        const Result<std::vector<Result<void>>>&) {
    if (rows.size() < 3 || !cancelled.empty()) return;
    EXPECT_TRUE(h_.manager().cancel_transfer(rows[0].id));
    cancelled = rows[0].id;
    armed = true;
  };

  std::vector<Result<EnqueuedUpload>> outcomes;
  ASSERT_NO_THROW(outcomes = queue_upload_batch(h_.manager(), job, files(job, 3)));
  armed = false;
  ASSERT_EQ(outcomes.size(), 3u);
  const std::string text = "state error: task panicked: the store went away";
  for (const auto& outcome : outcomes) {
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().display(), text);
  }
  auto rows = h_.store().list_transfers();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  for (const PersistedTransfer& row : *rows) {
    if (row.id == cancelled) {
      EXPECT_EQ(row.state, PersistedTransferState::Cancelled);
      continue;
    }
    EXPECT_EQ(row.state, PersistedTransferState::Failed) << row.id;
    EXPECT_EQ(row.error, text);
    EXPECT_EQ(h_.manager().live_jobs(row.id), 0u);
  }
  EXPECT_TRUE(sessions_opened().empty());
}

}  // namespace
}  // namespace lanternwick::transfer

// How many parts of a multipart upload run at once: the rule for a rate, the count a limit or a
// measured rate gives, and end to end under a limit against the fake service and object storage
// (engine time on the pumped fake clock): the parts in flight, a limit raised mid-upload, and what
// a pause and a quit keep.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/runtime/clock.h"
#include "core/state/records.h"
#include "core/transfer/queue/transfer_manager.h"
#include "core/transfer/upload/put/upload_dispatch.h"
#include "core/transfer/upload/put/upload_part_concurrency.h"
#include "tests/support/fake_quarrytide.h"
#include "tests/transfer/upload_harness.h"

namespace lanternwick::transfer {
namespace {

using lanternwick::testing::FakeQuarrytide;
using lanternwick::testing::FakeQuarrytideOptions;
using lanternwick::testing::FakeReply;
using lanternwick::testing::FakeRequest;
using state::PersistedTransferState;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::eventually;
using testing::noise;
using testing::UploadHarness;
using testing::zlib_crc_text;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kPart = 5 * kMiB;  // the fake's part size

TEST(PartsForRate, AsManyAsFinishInTenSecondsEachWithinOneAndTheMost) {
  struct Case {
    std::uint64_t rate, part_size, most, parts;
  };
  const std::vector<Case> cases = {
      {2'000'000, 16 * kMiB, 24, 1},  // 2 MB/s, 16 MiB parts: 8.4 s for one alone
      {2'000'000, kPart, 24, 3},      // 20 MB in 10 s: three 5 MiB parts
      {1, kPart, 24, 1},              // at least one
      {0, kPart, 24, 1},
      {100'000'000, kPart, 24, 24},  // at most the workers
      {100'000'000, kPart, 4, 4},
      {UINT64_MAX, 1, 24, 24},   // no overflow
      {2'000'000, 0, 24, 24},    // a part size of 0 counts as 1
      {2'000'000, kPart, 0, 1},  // so does a worker count of 0
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parts_for_rate(c.rate, c.part_size, c.most), c.parts)
        << c.rate << " B/s, parts of " << c.part_size << ", most " << c.most;
  }
}

TEST(PartConcurrency, TheLimitOrAMeasuredRateSetsTheCountAndItGrowsWithTheRate) {
  const Clock::SteadyTime t0{};
  const auto at = [&](milliseconds ms) { return t0 + ms; };
  // 2 MB/s in 10 s is 20 MB: three parts of 5 MiB.
  {
    PartConcurrency limited(kPart, 24);
    EXPECT_EQ(limited.current(), 1u);
    EXPECT_EQ(limited.update(at(milliseconds(0)), 10'000'000, 2'000'000), 3u);
    // A measured rate at the limit changes nothing; one far below it (other uploads share the
    // limit) lowers the count.
    EXPECT_EQ(limited.update(at(seconds(1)), 11'990'000, 2'000'000), 3u);
    EXPECT_EQ(limited.update(at(seconds(2)), 12'000'000, 2'000'000), 1u);
    // A limit raised above what was measured uses the measured rate; bytes taken back (a lost
    // try) measure nothing, and the count follows the limit again.
    EXPECT_EQ(limited.update(at(seconds(3)), 13'000'000, 50'000'000), 1u);
    EXPECT_EQ(limited.update(at(seconds(4)), 9'000'000, 50'000'000), 24u);
  }
  // Without a limit one part runs until a rate is measured; the count grows and shrinks with it.
  {
    PartConcurrency measured(kPart, 24);
    EXPECT_EQ(measured.update(at(milliseconds(0)), 0, std::nullopt), 1u);
    EXPECT_EQ(measured.update(at(milliseconds(50)), 4'000'000, std::nullopt), 1u)
        << "50 ms measure nothing";
    EXPECT_EQ(measured.update(at(seconds(1)), 8'000'000, std::nullopt), 15u);  // 8 MB/s
    EXPECT_EQ(measured.update(at(seconds(7)), 17'600'000, 0), 3u)
        << "the window's rate, 1.6 MB/s since the sample of 1 s";
    EXPECT_EQ(measured.measured_bps(), 1'600'000u);
    // A pause: nothing moved, the count stays; after restart() the next span is measured alone.
    EXPECT_EQ(measured.update(at(seconds(20)), 17'600'000, std::nullopt), 3u);
    measured.restart(at(seconds(20)), 17'600'000);
    EXPECT_EQ(measured.update(at(seconds(21)), 47'600'000, std::nullopt), 24u);
  }
}

// Upload runs under a limit on engine time: the pump moves the fake clock 5 ms at a time, so a
// part of 5 MiB at 512 KiB/s takes 10 s of engine time and under a second of real time (a few
// seconds on a busy machine).
class LimitedUploadTest : public ::testing::Test {
 protected:
  LimitedUploadTest() : h_(FakeQuarrytideOptions{}, TransferTimings{}, milliseconds(5)) {}

  void set_upload_limit(std::uint64_t bps) {
    TransferSettings settings = h_.manager().settings();
    settings.upload_bandwidth_limit_bps = bps;
    h_.manager().update_settings(settings);
  }
  // The bytes of the newest progress report of the transfer so far (kept between calls).
  std::uint64_t reported() {
    for (auto got = progress_->try_recv(); got.value || got.lagged > 0;
         got = progress_->try_recv()) {
      if (!got.value || got.value->transfer_id != row_.id) continue;
      if (got.value->state != TransferProgressState::Running) continue;
      sent_ = got.value->bytes_transferred;
      if (!first_) first_ = sent_;
    }
    return sent_;
  }
  void start(const std::string& content, std::uint32_t workers) {
    h_.restart_manager(DownloadTuning{.range_workers = workers});
    progress_.emplace(h_.manager().subscribe());
    path_ = h_.write_file("reel.mov", content);
    row_ = h_.queue_row(path_);
    sent_ = 0;
  }
  // A new manager over the same store, as at the next start of the application.
  void quit_and_restart(std::uint32_t workers) {
    h_.restart_manager(DownloadTuning{.range_workers = workers});
    progress_.emplace(h_.manager().subscribe());
    sent_ = 0;
    first_.reset();
  }
  // Every part PUT's reply held until released, while `held` is set.
  void hold_part_replies() {
    original_ = h_.fake().service().handler("PUT", FakeQuarrytide::kStoragePart);
    h_.fake().service().route("PUT", FakeQuarrytide::kStoragePart,
                              [original = original_](const FakeRequest& request) {
                                FakeReply reply = original(request);
                                reply.stall = true;
                                return reply;
                              });
  }
  void let_part_replies_go() {
    h_.fake().service().route("PUT", FakeQuarrytide::kStoragePart, original_);
    h_.fake().service().release_stalled();
  }
  std::uint64_t stored_bytes() {
    std::uint64_t bytes = 0;
    for (const auto& upload : h_.fake().uploads()) {
      for (const auto& [number, part] : upload.parts) bytes += part.bytes.size();
    }
    return bytes;
  }

  UploadHarness h_;
  std::optional<Broadcast<TransferProgress>::Receiver> progress_;
  std::filesystem::path path_;
  state::PersistedTransfer row_;
  std::uint64_t sent_ = 0;
  std::optional<std::uint64_t> first_;  // the first running report of this manager
  lanternwick::testing::FakeHandler original_;
};

TEST_F(LimitedUploadTest, ALimitRunsThePartsThatFinishInTenSecondsAndMoreOnceItRises) {
  const std::string content = noise(5 * kPart);
  start(content, 4);
  // 512 KiB/s: 5 MiB in 10 s, so one part at a time.
  set_upload_limit(512 * 1024);
  hold_part_replies();
  h_.start(row_);
  ASSERT_TRUE(h_.fake().service().wait_for_stalled(1));
  // Part 1 is on the server and waits for its reply: nothing else was sent beside it.
  EXPECT_TRUE(eventually([&] { return reported() == kPart; }, seconds(5)))
      << "sent " << reported() << " bytes while one part of " << kPart << " was in flight";

  // 8 MiB/s: sixteen parts would each finish in 10 s; the tuning allows four.
  set_upload_limit(8 * kMiB);
  ASSERT_TRUE(h_.fake().service().wait_for_stalled(4));
  EXPECT_TRUE(eventually([&] { return reported() == 4 * kPart; }, seconds(5)))
      << "sent " << reported() << " bytes";
  EXPECT_EQ(h_.fake().requests_to("PUT", FakeQuarrytide::kStoragePart).size(), 4u);

  let_part_replies_go();
  const auto done = h_.wait_done(row_.id);
  ASSERT_EQ(done.state, PersistedTransferState::Completed) << done.error.value_or("");
  ASSERT_EQ(h_.fake().uploads().size(), 1u);
  EXPECT_EQ(h_.fake().uploads().front().crc32, zlib_crc_text(content));
}

TEST_F(LimitedUploadTest, APauseAndAQuitLoseOnlyThePartsInFlightAndTheRestartSendsTheRest) {
  const std::string content = noise(6 * kPart);
  start(content, 24);
  // 1.25 MiB/s: 12.5 MiB in 10 s, two parts at a time.
  const std::uint64_t limit = 5 * kMiB / 4;
  set_upload_limit(limit);
  h_.start(row_);
  // Past the middle of the third and fourth parts.
  ASSERT_TRUE(eventually([&] { return reported() >= 17 * kMiB; }, seconds(30)));
  ASSERT_TRUE(h_.manager().pause_transfer(row_.id));
  const std::uint64_t sent = reported();
  ASSERT_TRUE(eventually([&] { return h_.row(row_.id)->state == PersistedTransferState::Paused; }));
  const std::uint64_t kept = stored_bytes();
  EXPECT_LE(sent - std::min(sent, kept), 10 * limit)
      << "the pause at " << sent << " bytes sent kept " << kept << " on the server";
  EXPECT_GE(kept, 2 * kPart);

  // The application quits while paused; the next start resumes the session.
  quit_and_restart(24);
  const auto uploads = h_.fake().uploads();
  ASSERT_EQ(uploads.size(), 1u);
  std::set<std::string> stored_parts;
  for (const auto& [number, part] : uploads.front().parts)
    stored_parts.insert(std::to_string(number));
  set_upload_limit(8 * kMiB);
  const std::size_t puts_before = h_.fake().requests_to("PUT", FakeQuarrytide::kStoragePart).size();
  auto row = h_.row(row_.id);
  ASSERT_TRUE(row && row->remote_id);
  row->state = PersistedTransferState::Queued;
  ASSERT_TRUE(h_.store().save_transfer(*row));
  h_.start(*row);
  const auto done = h_.wait_done(row_.id);
  ASSERT_EQ(done.state, PersistedTransferState::Completed) << done.error.value_or("");
  reported();
  ASSERT_TRUE(first_);
  EXPECT_EQ(*first_, stored_parts.size() * kPart)
      << "the restart counts from the parts the service holds";

  const auto puts = h_.fake().requests_to("PUT", FakeQuarrytide::kStoragePart);
  std::set<std::string> resent;
  for (std::size_t i = puts_before; i < puts.size(); ++i) resent.insert(puts[i].params.at("part"));
  for (const auto& number : stored_parts) EXPECT_EQ(resent.count(number), 0u) << number;
  EXPECT_EQ(resent.size() + stored_parts.size(), 6u);
  EXPECT_EQ(h_.fake().uploads().front().crc32, zlib_crc_text(content));
}

}  // namespace
}  // namespace lanternwick::transfer

// The upload body stream (pause gate, pacing, counters, CRC-32) and the progress sampler.

#include <gtest/gtest.h>
#include <zlib.h>

#include <future>
#include <string>
#include <vector>

#include "core/transfer/upload/put/upload_body_stream.h"
#include "core/transfer/upload/put/upload_progress_sampler.h"
#include "core/transfer/upload/put/upload_single_put.h"
#include "core/transfer/upload/put/upload_source.h"
#include "tests/transfer/upload_harness.h"

namespace lanternwick::transfer {
namespace {

using testing::UploadHarness;

constexpr std::uint64_t kMiB = 1024 * 1024;

// The i / 7 term stretches the repeat from 256 bytes to 896. A slip by one 65536-byte buffer
// therefore still yields different bytes and shows up in the comparison.
std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  return bytes;
}

// Computes the expected checksum in one call over the whole text, apart from the stream's running
// value; 0 is the start value of a zlib CRC.
std::uint32_t zlib_crc(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

class UploadBodyStreamTest : public ::testing::Test {
 protected:
  // Saves a running row for "t-1", the id the streams and controls below use. EXPECT is needed
  // here because a fatal ASSERT cannot be used in a constructor.
  UploadBodyStreamTest() : harness_({}, {}, std::chrono::nanoseconds(0)) {
    state::PersistedTransfer row;
    row.id = "t-1";
    row.kind = state::TransferKind::Upload;
    row.state = state::PersistedTransferState::Running;
    EXPECT_TRUE(harness_.store().save_transfer(row));
  }

  // Opens the source directly, with no queued row or fingerprint involved, and shares its
  // ownership with the streams that read it.
  std::shared_ptr<const UploadSource> source_of(const std::string& content) {
    const auto path = harness_.write_file("clip.mov", content);
    auto source = open_upload_source(path, content.size());
    EXPECT_TRUE(source) << source.error().display();
    return std::make_shared<const UploadSource>(std::move(*source));
  }

  // Reads the stream to its end with a small buffer, as curl's read callback does.
  static Result<std::string> drain(UploadBodyStream& stream) {
    std::string out;
    std::vector<char> buffer(65536);
    for (;;) {
      auto n = stream.read(buffer);
      if (!n) return fail(n.error());
      // A read of zero bytes is the end of the body, not a pause; an error is passed on and the
      // bytes gathered so far are dropped.
      if (*n == 0) return out;
      out.append(buffer.data(), *n);
    }
  }

  UploadHarness harness_;
  // Starts at 100, not 0, so a test can tell adding to the shared counter from overwriting it.
  std::shared_ptr<ByteCounter> sent_ = std::make_shared<ByteCounter>(100);
  std::shared_ptr<ByteCounter> try_bytes_ = std::make_shared<ByteCounter>(0);
  std::shared_ptr<SharedCrc32> crc_ = std::make_shared<SharedCrc32>();
};

TEST_F(UploadBodyStreamTest, PartStreamCountsAndChecksumsExactlyItsRange) {
  const std::string content = pattern_bytes(9 * kMiB + 17);
  auto source = source_of(content);
  // The range begins off any MiB boundary and ends at 8 MiB + 8, short of the file's 9 MiB + 17,
  // so the stream must stop by its length and not at the end of the file.
  const std::uint64_t offset = 3 * kMiB + 5;
  const std::uint64_t length = 5 * kMiB + 3;
  auto stream = UploadBodyStream::part(harness_.manager(), "t-1", source, offset, length, sent_,
                                       try_bytes_, crc_, 4, {});
  auto body = drain(*stream);
  ASSERT_TRUE(body) << body.error().display();
  EXPECT_EQ(*body, content.substr(offset, length));
  EXPECT_EQ(sent_->load(), 100 + length);
  EXPECT_EQ(try_bytes_->load(), length);
  EXPECT_EQ(crc_->value(), zlib_crc(content.substr(offset, length)));

  // A resend from the start takes the counted bytes back first.
  ASSERT_TRUE(stream->rewind());
  // Back to 100 and not to 0: rewinding takes off only what this stream had added, since the
  // counter also holds other bytes.
  EXPECT_EQ(sent_->load(), 100u);
  EXPECT_EQ(try_bytes_->load(), 0u);
  auto again = drain(*stream);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *body);
  EXPECT_EQ(sent_->load(), 100 + length);
  // Rewinding must also restart the checksum; otherwise it would now cover both passes.
  EXPECT_EQ(crc_->value(), zlib_crc(*body));
}

TEST_F(UploadBodyStreamTest, PerTransferLimitIsSplitOverTheStreamsAndPacedInSmallSlices) {
  // 8 MiB/s over 4 streams: 2 MiB/s each. The first slice is what 25 ms allow (52428 bytes), and
  // it is counted only once its wait is over.
  auto source = source_of(pattern_bytes(4 * kMiB));
  TransferControl control;
  control.bandwidth_limit_bps = 8 * kMiB;
  ASSERT_TRUE(harness_.manager().set_control("t-1", control));
  auto stream = UploadBodyStream::part(harness_.manager(), "t-1", source, 0, 4 * kMiB, sent_,
                                       try_bytes_, crc_, 4, {});
  // The read sleeps on the fake clock, which only this thread advances, so it has to run on a
  // thread of its own.
  auto read = std::async(std::launch::async, [&] {
    std::vector<char> buffer(65536);
    return stream->read(buffer);
  });
  // The clock may move only once the reader is asleep on it; moving it earlier would let time pass
  // before the wait began.
  harness_.clock().wait_for_sleepers(1);
  harness_.clock().advance(std::chrono::milliseconds(24));
  // 24 ms is one short of the slice's wait. The 50 ms here are real time, giving a reader that
  // wakes too early a chance to show itself.
  EXPECT_EQ(read.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_EQ(try_bytes_->load(), 0u);
  harness_.clock().advance(std::chrono::milliseconds(1));
  auto n = read.get();
  ASSERT_TRUE(n);
  // 2097152 bytes/s for 25 ms is 52428.8, rounded down.
  EXPECT_EQ(*n, 52428u);
  EXPECT_EQ(try_bytes_->load(), 52428u);

  // The rest: no slice larger, and the whole part takes the limit's 2 s (the pump's steps add
  // some), never less.
  harness_.pump(std::chrono::milliseconds(1));
  const auto start = harness_.clock().steady_now();
  std::vector<char> buffer(65536);
  std::uint64_t total = *n;
  for (;;) {
    auto got = stream->read(buffer);
    ASSERT_TRUE(got) << got.error().display();
    if (*got == 0) break;
    EXPECT_LE(*got, 52429u);
    total += *got;
  }
  EXPECT_EQ(total, 4 * kMiB);
  const auto elapsed = harness_.clock().steady_now() - start;
  // 4 MiB at 2 MiB/s takes 2000 ms, but the first 25 ms had passed before the start was taken.
  // That leaves 1975, and the bound allows 5 ms less.
  EXPECT_GE(elapsed, std::chrono::milliseconds(1970));
  EXPECT_LE(elapsed, std::chrono::milliseconds(3000));
}

TEST_F(UploadBodyStreamTest, NoLimitMeansNoWait) {
  auto source = source_of(pattern_bytes(5 * kMiB));
  auto stream = UploadBodyStream::single(harness_.manager(), "t-1", source, sent_, crc_, {});
  auto body = drain(*stream);  // would block on the fake clock if any chunk waited
  ASSERT_TRUE(body);
  EXPECT_EQ(body->size(), 5 * kMiB);
  EXPECT_EQ(harness_.clock().sleepers(), 0);
}

TEST_F(UploadBodyStreamTest, CancellationEndsTheStreamWithAnIoError) {
  auto source = source_of(pattern_bytes(10));
  TransferControl control;
  // The cancellation is in force before the first read, so not even one chunk may be delivered.
  control.cancelled = true;
  ASSERT_TRUE(harness_.manager().set_control("t-1", control));
  auto stream = UploadBodyStream::single(harness_.manager(), "t-1", source, sent_, crc_, {});
  std::vector<char> buffer(64);
  auto n = stream->read(buffer);
  ASSERT_FALSE(n);
  // The cancellation is a state error by origin but reaches the reader as an I/O error, with the
  // original text kept inside.
  EXPECT_EQ(n.error(), CoreError::io("state error: transfer cancelled"));
  EXPECT_EQ(sent_->load(), 100u);  // the chunk was dropped uncounted
}

// Without a limit, or with a fast one, the answer is 300 seconds; it grows as the rate for each
// stream falls. 65536 over 4 streams leaves 16384 each, hence the same 798 as a single stream
// limited to 16384.
TEST(StallLimit, FollowsTheLimitInForce) {
  EXPECT_EQ(stall_limit_seconds(std::nullopt, 1), 300u);
  EXPECT_EQ(stall_limit_seconds(1048576, 1), 300u);
  EXPECT_EQ(stall_limit_seconds(65536, 1), 300u);
  EXPECT_EQ(stall_limit_seconds(16384, 1), 798u);
  EXPECT_EQ(stall_limit_seconds(1000, 1), 12615u);
  EXPECT_EQ(stall_limit_seconds(65536, 4), 798u);  // the limit is shared by the streams
}

class UploadSamplerTest : public ::testing::Test {
 protected:
  UploadSamplerTest() : harness_({}, {}, std::chrono::nanoseconds(0)) {}

  // Takes the flags_ pointer held at the time of the call, so a test that wants fresh flags must
  // replace them before building the sampler.
  UploadProgressSampler sampler(std::uint64_t total, std::uint64_t start, std::uint64_t part_size,
                                std::uint32_t parts) {
    return UploadProgressSampler{harness_.manager(), "t-1", sent_, total, start,
                                 part_size,          parts, flags_};
  }

  UploadHarness harness_;
  std::shared_ptr<ByteCounter> sent_ = std::make_shared<ByteCounter>(0);
  std::shared_ptr<UploadSamplerFlags> flags_ = std::make_shared<UploadSamplerFlags>();
};

TEST_F(UploadSamplerTest, RecordArithmetic) {
  const auto s = sampler(30000000, 1000, 8388608, 3);
  // No time has passed, so the speed must be 0 rather than a division by zero, and without a speed
  // there is no estimate.
  auto first = upload_progress_record(s, 1000, 0, std::chrono::nanoseconds(0), false);
  EXPECT_EQ(first.speed_bps, 0u);
  EXPECT_FALSE(first.eta_seconds);
  EXPECT_EQ(first.state, TransferProgressState::Running);

  // 20000000 / 8388608 is 2.38, so two parts are complete. The average leaves out the 1000 bytes
  // present at the start: 19999000 over 2 s is 9999500, and the remaining 10000000 bytes give 1
  // second.
  auto middle = upload_progress_record(s, 20000000, 0, std::chrono::seconds(2), false);
  EXPECT_EQ(middle.chunks_completed, 2u);
  EXPECT_EQ(middle.speed_bps, (20000000 - 1000) / 2);  // no window rate: the average
  EXPECT_EQ(middle.eta_seconds, 10000000 / ((20000000 - 1000) / 2));

  // A window rate above zero replaces the average: 10000000 bytes left at 5000000 per second are 2
  // seconds.
  auto windowed = upload_progress_record(s, 20000000, 5000000, std::chrono::seconds(2), false);
  EXPECT_EQ(windowed.speed_bps, 5000000u);
  EXPECT_EQ(windowed.eta_seconds, 2u);

  auto done = upload_progress_record(s, 30000000, 5000000, std::chrono::seconds(3), false);
  EXPECT_EQ(done.chunks_completed, 3u);

  // While finalizing, the window rate passed in is ignored: speed is 0 and no estimate is given,
  // though the byte count stays.
  auto finalizing = upload_progress_record(s, 30000000, 5000000, std::chrono::seconds(3), true);
  EXPECT_EQ(finalizing.state, TransferProgressState::Finalizing);
  EXPECT_EQ(finalizing.speed_bps, 0u);
  EXPECT_FALSE(finalizing.eta_seconds);
  EXPECT_EQ(finalizing.bytes_transferred, 30000000u);
}

TEST_F(UploadSamplerTest, ReportsEvery120MsAndOnceMoreAfterTheStop) {
  // Subscribed before the task starts, so that the first report cannot be missed.
  auto receiver = harness_.manager().subscribe();
  ProgressSamplerTask task;
  task.start(sampler(100, 0, 100, 1));
  auto next = [&] {
    // The deadline runs on the real clock, so a report that never comes fails the test after 10
    // seconds instead of hanging it.
    auto got = receiver.recv({}, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    EXPECT_TRUE(got.value.has_value());
    return got.value.value_or(TransferProgress{});
  };
  // The first report comes at once, before the fake clock has moved.
  EXPECT_EQ(next().bytes_transferred, 0u);
  harness_.clock().wait_for_sleepers(1);
  sent_->store(40);
  harness_.clock().advance(std::chrono::milliseconds(120));
  EXPECT_EQ(next().bytes_transferred, 40u);
  // Waits until the sampler sleeps again, so the new count below is seen by the stop's report and
  // not by a round still under way.
  harness_.clock().wait_for_sleepers(1);

  sent_->store(100);
  // Must come before the stop, or the last report would still say Running.
  task.set_finalizing();
  task.stop_and_join();
  const TransferProgress last = next();
  EXPECT_EQ(last.state, TransferProgressState::Finalizing);
  EXPECT_EQ(last.bytes_transferred, 100u);
  EXPECT_FALSE(receiver.try_recv().value.has_value());  // exactly one report after the stop
}

// The sampler runs on its own clock beside the data path: what it reports must not undo the
// Paused or Cancelled record the checkpoints publish, or the tray and the transfers view would
// show a held transfer as running again. The stop's last report is one round at a known moment.
TEST_F(UploadSamplerTest, ReportsNothingRunningWhilePausedOrCancelled) {
  struct Case {
    const char* name;
    bool paused;
    bool cancelled;
    bool finalizing;
    bool reported;
  };
  // Pausing silences running reports but lets a finalizing one through; cancelling silences both.
  const Case cases[] = {
      {"paused", true, false, false, false},
      {"cancelled", false, true, false, false},
      {"paused and finalizing", true, false, true, true},
      {"cancelled and finalizing", false, true, true, false},
      {"neither", false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the hold left by the previous case; otherwise the first report awaited below would be
    // held back.
    ASSERT_TRUE(harness_.manager().set_control("t-1", TransferControl{}));
    auto receiver = harness_.manager().subscribe();
    // A finalizing flag set in an earlier case stays set in the old object, so each case needs its
    // own.
    flags_ = std::make_shared<UploadSamplerFlags>();
    ProgressSamplerTask task;
    task.start(sampler(100, 0, 100, 1));
    auto first = receiver.recv({}, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    ASSERT_TRUE(first.value.has_value());
    // The first report is out and the sampler is asleep. The fake clock is not advanced after
    // this, so only the round made by the stop can report under the new control.
    harness_.clock().wait_for_sleepers(1);
    TransferControl held;
    held.paused = c.paused;
    held.cancelled = c.cancelled;
    ASSERT_TRUE(harness_.manager().set_control("t-1", held));
    if (c.finalizing) task.set_finalizing();
    sent_->store(60);
    task.stop_and_join();
    // The task has been joined, so its last report is either already there or will not come, and a
    // check without waiting is enough.
    EXPECT_EQ(receiver.try_recv().value.has_value(), c.reported);
  }
}

}  // namespace
}  // namespace lanternwick::transfer

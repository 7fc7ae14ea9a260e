/*
 * Reports the progress of one upload from a thread of its own. run_upload_progress_sampler loops
 * over reading the shared byte counter, feeding the speed window and publishing what
 * upload_progress_record computes. ProgressSamplerTask owns that thread and steers it through
 * atomic flags shared with the loop, plus a stop token that cuts the sleep short. A task has to be
 * started before its other calls have any effect.
 */
#include "core/transfer/upload/put/upload_progress_sampler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/transfer/policy/speed_sampler.h"

namespace lanternwick::transfer {
namespace {

// A non-negative double as an unsigned 64-bit count, saturating; NaN and negatives give 0.
std::uint64_t saturating_u64(double value) {
  // Written as a negated comparison because NaN fails every comparison and so lands here too.
  if (!(value > 0)) return 0;
  // The literal rounds to 2^64 as a double. Converting a value that large to 64 bits is undefined,
  // so it is caught before the cast.
  if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

}  // namespace

TransferProgress upload_progress_record(const UploadProgressSampler& sampler, std::uint64_t sent,
                                        std::uint64_t window_rate, std::chrono::nanoseconds elapsed,
                                        bool finalizing) {
  const double seconds = std::max(std::chrono::duration<double>(elapsed).count(), 0.001);
  // Bytes held before this run don't count towards its speed. With uploaded_start 600, sent 1000,
  // 2 s elapsed and no window rate, the average is 200 per second; for a total of 3000 the time
  // left is 10 s. The counter can fall when a try's bytes are taken back, hence the guard against
  // underflow.
  const std::uint64_t run_bytes = sent > sampler.uploaded_start ? sent - sampler.uploaded_start : 0;
  const std::uint64_t average = saturating_u64(static_cast<double>(run_bytes) / seconds);
  const std::uint64_t speed = window_rate != 0 ? window_rate : average;

  TransferProgress record;
  record.transfer_id = sampler.transfer_id;
  record.state = finalizing ? TransferProgressState::Finalizing : TransferProgressState::Running;
  record.bytes_transferred = sent;
  record.total_bytes = sampler.total;
  record.speed_bps = finalizing ? 0 : speed;
  if (!finalizing && speed != 0 && sampler.total >= sent) {
    record.eta_seconds = (sampler.total - sent) / speed;
  }
  // Guards the division below against a part size of 0.
  const std::uint64_t part_size = std::max<std::uint64_t>(sampler.part_size, 1);
  if (sent < sampler.total) {
    record.chunks_completed =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(sampler.part_count, sent / part_size));
  } else {
    record.chunks_completed = sampler.part_count;
  }
  record.chunks_total = sampler.part_count;
  return record;
}

void run_upload_progress_sampler(const UploadProgressSampler& sampler, std::stop_token wake) {
  Clock& clock = sampler.manager.clock();
  const UploadSamplerFlags& flags = *sampler.flags;
  const Clock::SteadyTime started = clock.steady_now();
  SpeedSampler window(kUploadSpeedWindow);
  // The starting count is the first sample, so bytes already held don't show up as a burst of
  // speed.
  window.record(started, sampler.uploaded_start);
  for (;;) {
    if (flags.abort.load()) return;
    // Read before the byte counter: whatever was counted before the stop was set is in the last
    // report.
    const bool stopping = flags.stop.load();
    const Clock::SteadyTime now = clock.steady_now();
    const std::uint64_t sent = sampler.sent_bytes->load(std::memory_order_relaxed);
    window.record(now, sent);
    sampler.manager.publish_reporter_progress(upload_progress_record(
        sampler, sent, window.bytes_per_second(), now - started, flags.finalizing.load()));
    if (stopping) return;
    clock.sleep_for(wake, sampler.manager.timings().progress_interval);
  }
}

void ProgressSamplerTask::start(UploadProgressSampler sampler) {
  // The old thread must be joined before flags_ is replaced, because abort reaches it through
  // those flags.
  abort();
  flags_ = sampler.flags ? sampler.flags : std::make_shared<UploadSamplerFlags>();
  sampler.flags = flags_;
  thread_ = std::jthread([sampler = std::move(sampler)](std::stop_token wake) {
    run_upload_progress_sampler(sampler, std::move(wake));
  });
}

void ProgressSamplerTask::set_finalizing() noexcept {
  if (flags_) flags_->finalizing.store(true);
}

void ProgressSamplerTask::stop_and_join() {
  if (!thread_.joinable()) return;
  // The flag is set before the wake-up, so the woken loop finds it and finishes after one report.
  // A joinable thread implies that flags_ is set.
  flags_->stop.store(true);
  thread_.request_stop();
  thread_.join();
}

void ProgressSamplerTask::abort() {
  if (!thread_.joinable()) return;
  flags_->abort.store(true);
  flags_->stop.store(true);
  thread_.request_stop();
  thread_.join();
}

}  // namespace lanternwick::transfer

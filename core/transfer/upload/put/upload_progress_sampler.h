#pragma once
// The progress sampler of one direct upload: every 120 ms it reads the upload's shared byte
// counter and publishes a TransferProgress with the bytes sent, the speed, the time left and the
// parts done.
//
// Each round: S = sent_bytes, recorded in a 2.5 s speed window; speed = the window's rate, or when
// that is 0 the average since the sampler started over the bytes sent in this run
// (S - uploaded_start); ETA = (total - S) / speed when both are known; parts done =
// min(part count, S / part size) below the total, else the part count. The record says Running, or
// Finalizing (speed 0, no ETA) once `finalizing` is set. A send without a receiver is ignored.
//
// The stop flag is read at the start of a round, so a stop is followed by exactly one more report,
// which reflects the counter as it stands after the stop; the sleep between rounds ends early on a
// stop. An abort ends the task without that report. Reports go out through
// TransferManager::publish_reporter_progress: none while the transfer is cancelled, no Running one
// while it is paused, so the sampler never contradicts the Paused or Cancelled record.
//
// ProgressSamplerTask runs the sampler on its own thread and always joins it: a task still running
// when the handle goes is aborted. Owned by the upload's thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "core/transfer/queue/transfer_manager.h"
#include "core/transfer/upload/put/upload_body_stream.h"

namespace lanternwick::transfer {

// The speed window of the sampler.
inline constexpr std::chrono::nanoseconds kUploadSpeedWindow = std::chrono::milliseconds(2500);

struct UploadSamplerFlags {
  std::atomic<bool> stop{false};
  std::atomic<bool> finalizing{false};
  std::atomic<bool> abort{false};
};

struct UploadProgressSampler {
  TransferManager manager;  // its progress broadcast, clock and timings
  std::string transfer_id;
  std::shared_ptr<ByteCounter> sent_bytes;
  std::uint64_t total = 0;
  std::uint64_t uploaded_start = 0;
  std::uint64_t part_size = 1;  // at least 1
  std::uint32_t part_count = 0;
  std::shared_ptr<UploadSamplerFlags> flags;
};

// The sampler's loop, on the calling thread, until it sees the stop flag (or the abort flag, or
// `wake` requested together with one of them). `wake` only shortens the sleep between rounds.
void run_upload_progress_sampler(const UploadProgressSampler& sampler, std::stop_token wake = {});

// The record one round publishes for S = `sent` at `elapsed` since the sampler started, with the
// window's rate `window_rate` (pure; the sampler's arithmetic).
TransferProgress upload_progress_record(const UploadProgressSampler& sampler, std::uint64_t sent,
                                        std::uint64_t window_rate, std::chrono::nanoseconds elapsed,
                                        bool finalizing);

class ProgressSamplerTask {
 public:
  ProgressSamplerTask() = default;
  ~ProgressSamplerTask() { abort(); }
  ProgressSamplerTask(const ProgressSamplerTask&) = delete;
  ProgressSamplerTask& operator=(const ProgressSamplerTask&) = delete;

  // Starts the sampler on its own thread (a running one is aborted first).
  void start(UploadProgressSampler sampler);
  bool running() const noexcept { return thread_.joinable(); }

  // From now on the reports say Finalizing.
  void set_finalizing() noexcept;
  // Sets the stop flag and waits for the task: one last report is sent (join_progress_sampler).
  void stop_and_join();
  // Ends the task without its last report and waits for it. Nothing happens without a task.
  void abort();

 private:
  std::shared_ptr<UploadSamplerFlags> flags_;
  std::jthread thread_;
};

}  // namespace lanternwick::transfer

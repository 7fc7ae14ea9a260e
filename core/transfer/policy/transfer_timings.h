#pragma once
// The transfer engine's fixed timings. None of them is a setting: the documented values hold in
// the application, and only tests shrink them (TransferManagerOptions::timings).
//
// Sleeps (pause checkpoint, backoff, pacing) run on the manager's injectable Clock; the offline and
// circuit waits are woken by their watch or by the job's stop token at once and re-check on these
// ticks of real time.

#include <chrono>
#include <optional>

namespace lanternwick::transfer {

struct TransferTimings {
  // Offline wait: how often a waiting job re-reads its control.
  std::chrono::nanoseconds offline_poll = std::chrono::milliseconds(250);
  // Circuit-open wait: how often a waiting job re-reads its control and moves the breaker towards
  // half-open once its cool-down has passed.
  std::chrono::nanoseconds circuit_poll = std::chrono::seconds(1);
  // The pause checkpoint: how often a held data path re-reads its control.
  std::chrono::nanoseconds pause_poll = std::chrono::milliseconds(100);
  // A pause holding a download chunk, or the start of an upload's next part or single PUT.
  std::chrono::nanoseconds paused_data_poll = std::chrono::milliseconds(250);
  // Control-plane requests and a download body: how often the job re-checks its control.
  std::chrono::nanoseconds control_plane_poll = std::chrono::milliseconds(100);
  // Signed-URL renewal: the wait before renewal n is min(n, 10) times this step, and one renewal
  // request may take at most renewal_timeout.
  std::chrono::nanoseconds renewal_backoff_step = std::chrono::milliseconds(250);
  std::chrono::nanoseconds renewal_timeout = std::chrono::seconds(60);
  // The stall watchdog of object-storage PUTs.
  std::chrono::nanoseconds put_stall_watchdog = std::chrono::seconds(1);
  // How often running progress is published while parts or segments move.
  std::chrono::nanoseconds progress_interval = std::chrono::milliseconds(120);
  // How often an upload that the service is finalising asks for its status.
  std::chrono::nanoseconds upload_finalization_poll = std::chrono::seconds(2);

  // ---- Downloads (single stream and ranged)
  // The longest wait for a download reply's head, from the moment the request is sent.
  std::chrono::nanoseconds download_head_timeout = std::chrono::seconds(90);
  // When set, the longest wait for a download's next body chunk in place of chunk_timeout (tests
  // only: the real limit is derived from the bandwidth limit and is 60 s or more).
  std::optional<std::chrono::nanoseconds> download_body_timeout;
  // Stored progress is saved at least this often while a download's bytes arrive.
  std::chrono::nanoseconds download_checkpoint_interval = std::chrono::seconds(1);
};

}  // namespace lanternwick::transfer

#pragma once
// The state every TransferManager handle shares. Internal to the transfer_manager*.cpp files.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/runtime/poisonable_mutex.h"
#include "core/transfer/queue/job_registry.h"
#include "core/transfer/queue/renewal_cache.h"
#include "core/transfer/queue/transfer_manager.h"

namespace lanternwick::transfer {

struct TransferManager::Shared {
  Shared(api::ApiClient api_client, std::shared_ptr<state::TransferStore> transfer_store,
         DownloadTuning download_tuning, net::NetworkStateChannel network_channel,
         TransferManagerOptions options);
  ~Shared();
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  // Closes both gates (their queued jobs are dropped), stops every live job, joins every job
  // thread.
  void shutdown();
  // Drops the transfer's control (a poisoned map keeps it, silently) and its reported count.
  void remove_control(std::string_view transfer_id);
  // The byte count of the transfer's last published Running or Finalizing record, kept for its
  // pause record.
  void note_reported(const TransferProgress& progress);
  std::optional<std::uint64_t> last_reported(std::string_view transfer_id);

  api::ApiClient api;
  std::shared_ptr<state::TransferStore> store;
  Broadcast<TransferProgress> progress{kProgressCapacity};
  PoisonableMutex controls_mutex;
  std::unordered_map<std::string, TransferControl> controls;  // guarded by controls_mutex
  // Per transfer, how often resume_transfer ended a pause; dropped with the control.
  std::unordered_map<std::string, std::uint64_t> resumes;  // guarded by controls_mutex
  // Per transfer, the bytes of its last published record; dropped with the control. Its own lock,
  // as a reporter's record is published with controls_mutex held.
  std::mutex reported_mutex;
  std::unordered_map<std::string, std::uint64_t> reported_bytes;  // guarded by reported_mutex
  ConcurrencyGate upload_gate;
  ConcurrencyGate download_gate;
  net::NetworkStateChannel network;
  PoisonableMutex settings_mutex;
  TransferSettings settings;  // guarded by settings_mutex
  std::shared_ptr<Clock> clock;
  BandwidthLimiter upload_limiter;
  BandwidthLimiter download_limiter;
  CancellableMutex planning_lock;
  std::mutex job_rows_mutex;
  // Serialises the pause checkpoint's paused/running writes (mark_pause_state). Held across one
  // single-row store write: the exception to "no lock across I/O", so that the row's last word
  // is the control's.
  std::mutex pause_marks_mutex;
  QueueSlots queue_slots;
  DownloadTuning tuning;
  RetryPolicy retry_policy = kTransferRetryPolicy;
  TransferTimings timings;
  std::function<void(std::uint64_t)> ranged_digest_progress;
  std::function<void(std::string_view)> multipart_pause_met;
  std::atomic<bool> shut_down{false};
  RenewalCache renewal_cache;
  JobRegistry jobs;  // last: its threads may still use everything above until joined
};

}  // namespace lanternwick::transfer

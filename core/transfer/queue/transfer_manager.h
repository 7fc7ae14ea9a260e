#pragma once
// TransferManager: the one engine object of the transfer core.
//
// This folder (core/transfer/queue) is the engine's queue: the manager and everything it holds for
// every job — controls, persisted state, progress, gates, queue slots, settings, the live-job
// registry, job guards and the retry loop of one job, part-file cleanup, clearing and cancellation.
// The pipelines (download/, upload/) stand above it and see only the manager they are handed; the
// few members that start a pipeline (enqueue_downloads, queue_upload, spawn_upload_job and the
// retries) are defined one folder up, in core/transfer/transfer_manager_*.cpp, so that the queue
// never includes a pipeline. Every other member is defined here, in transfer_manager*.cpp.
//
// It holds, shared by every copy: the service client, the state store, the progress broadcast
// (2048 records), the per-transfer controls, the upload gate (limit 3) and the download gate
// (clamp(max_concurrent_downloads, 1, 64)), the network watch, the transfer settings, one bandwidth
// limiter per direction, the planning lock, the 10,000 queue slots, the live-job registry, the
// fixed DownloadTuning and the job-level RetryPolicy (500 ms, 30 s, 8 attempts). Copying a manager
// is cheap and gives a second handle on the same state; jobs, workers and the maintenance task
// each hold one.
//
// Jobs. A job is a function run on a thread that its direction's gate gives it: submit_job enters
// the job in the live-job registry and parks it in the gate's FIFO; a queued job costs memory,
// never a thread. When a scheduler permit is free the job gets its own thread and runs with a
// JobContext holding the permit, its queue-slot permit and its stop token. A queued job whose
// transfer is cancelled (signal_cancel) leaves the queue at once and runs without a permit, so that
// acquire_scheduler_slot ends it with "transfer cancelled". Every wait of a job (gate queue,
// offline, circuit, pause, backoff, pacing) takes the job's stop token.
//
// Persisted state. Every change goes through set_state, which never moves a transfer out of
// completed or cancelled (silently: it succeeds and writes nothing). Stored times are the manager
// clock's wall time as store time text.
//
// Thread-safety: every operation may be called from any thread and none waits, except where said
// (shutdown). The controls map, the settings, each gate and each limiter are behind their own locks,
// each held only for one lookup or update; the store serialises its own access. No lock is held
// across a store call or a wait.
//
// Lifetime: the application keeps one manager for the whole process. shutdown() (tests, and the
// process's exit) stops every live job, drops the queued ones and joins every job thread; it must
// not be called from a job's own thread. After it, nothing new runs and fail_transfer writes
// nothing (unfinished rows are start-up recovery's to mark).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/client.h"
#include "core/error/error.h"
#include "core/fs/file_ops.h"
#include "core/net/network_state.h"
#include "core/runtime/broadcast.h"
#include "core/runtime/cancellable_mutex.h"
#include "core/runtime/clock.h"
#include "core/state/records.h"
#include "core/state/store.h"
#include "core/transfer/policy/bandwidth_limiter.h"
#include "core/transfer/queue/concurrency_gate.h"
#include "core/transfer/queue/partial_cleanup.h"
#include "core/transfer/queue/queue_slots.h"
#include "core/transfer/policy/retry_policy.h"
#include "core/transfer/queue/transfer_control.h"
#include "core/transfer/queue/transfer_progress.h"
#include "core/transfer/queue/transfer_settings.h"
#include "core/transfer/policy/transfer_timings.h"

namespace lanternwick::transfer {

// Log target of every engine event.
inline constexpr std::string_view kTransferLogTarget = "zididedira_zeri_dedi::transfer";

// State error texts of the engine.
inline constexpr std::string_view kTransferCancelled = "transfer cancelled";
inline constexpr std::string_view kControlsLockPoisoned = "transfer controls lock poisoned";
inline constexpr std::string_view kSchedulerClosed = "transfer scheduler closed";

// Every job and every transfer, each list most recently updated first (the store's order).
struct QueueStatus {
  std::vector<state::PersistedTransferJob> jobs;
  std::vector<state::PersistedTransfer> transfers;
  // The transfers whose pause the engine holds, in ascending order. A pause is written to the
  // stored state only once its job reaches a pause check, and a resume before that check writes
  // nothing at all: this is what tells a pause still in force from one taken back.
  std::vector<std::string> pause_requested;
};

struct TransferManagerOptions {
  // Time of every sleep, pacing and stamp of the engine; the system clock when null.
  std::shared_ptr<Clock> clock;
  // Test seam: the documented values unless a test shrinks them.
  TransferTimings timings;
  // Test seam: told, on the hashing thread, how far from byte 0 the digest of a ranged download
  // has come, each time that grows. None in the application.
  std::function<void(std::uint64_t)> ranged_digest_progress;
  // Test seam: told, on the upload job's thread, each time a multipart upload's dispatch loop finds
  // the transfer paused, before it waits for the parts in flight. None in the application.
  std::function<void(std::string_view transfer_id)> multipart_pause_met;
};

class JobContext;
struct EnqueueDownloadResult;  // download_planning.h
struct UploadRequest;          // upload_enqueue.h
struct EnqueuedUpload;         // upload_enqueue.h
struct RetryHooks;             // transfer_retry.h
struct RetryRun;               // transfer_manager_retry.cpp
class RenewalCache;

// The body of one job, run once on the job's own thread. It must return promptly once the
// context's stop token is requested, and must join every thread it starts before returning.
using JobBody = std::function<void(JobContext&)>;

class TransferManager {
 public:
  // Construction: the progress broadcast (2048), the empty controls map, the gates (uploads 3,
  // downloads clamp(max_concurrent_downloads, 1, 64)), the default settings, both limiters holding
  // the current instant, the planning lock, 10,000 queue slots, the empty live-job registry, the
  // tuning as given and the transfer retry policy.
  TransferManager(api::ApiClient api, std::shared_ptr<state::TransferStore> store,
                  DownloadTuning tuning, net::NetworkStateChannel network,
                  TransferManagerOptions options = {});

  // ---- Members ------------------------------------------------------------------------------
  api::ApiClient& api() const noexcept;
  state::TransferStore& store() const noexcept;
  const std::shared_ptr<state::TransferStore>& shared_store() const noexcept;
  const net::NetworkStateChannel& network() const noexcept;
  Clock& clock() const noexcept;
  const std::shared_ptr<Clock>& shared_clock() const noexcept;
  const TransferTimings& timings() const noexcept;
  const std::function<void(std::uint64_t)>& ranged_digest_progress() const noexcept;
  const std::function<void(std::string_view)>& multipart_pause_met() const noexcept;
  ConcurrencyGate& upload_gate() const noexcept;
  ConcurrencyGate& download_gate() const noexcept;
  ConcurrencyGate& gate(state::TransferKind direction) const noexcept;
  BandwidthLimiter& upload_limiter() const noexcept;
  BandwidthLimiter& download_limiter() const noexcept;
  BandwidthLimiter& limiter(state::TransferKind direction) const noexcept;
  // Download batches are planned one at a time under it.
  CancellableMutex& planning_lock() const noexcept;
  // Job rows are created and orphan jobs pruned under this one lock, so that a prune never deletes
  // a job whose first transfer is still being saved. Held only across those store calls.
  std::mutex& job_rows_lock() const noexcept;
  const DownloadTuning& download_tuning() const noexcept;
  const RetryPolicy& retry_policy() const noexcept;

  // ---- Controls and persisted state ---------------------------------------------------------

  // A copy of the transfer's control (the default when it has none); state
  // "transfer controls lock poisoned" when the map cannot be read.
  Result<TransferControl> control_for(std::string_view transfer_id) const;
  // How many times resume_transfer has ended a pause of the transfer since its control was last
  // dropped; the same poisoned-lock error. A data path that failed after the count moved was
  // paused meanwhile.
  Result<std::uint64_t> resume_count(std::string_view transfer_id) const;
  // Inserts or replaces; the same poisoned-lock error (the control is then dropped).
  Result<void> set_control(std::string_view transfer_id, TransferControl control) const;

  // Loads the row (not_found when there is none; a store failure unchanged). Stored cancelled and
  // new state not cancelled, or stored completed and new state not completed: succeeds writing
  // nothing. Otherwise writes the state, the error (absent clears it) and updatedAt = now, in one
  // statement that touches no other column (TransferStore::save_transfer_state) and refuses to
  // leave a final state. A new state of completed or failed then removes the transfer's control (a
  // poisoned lock leaves it); a cancelled transfer keeps its control so that a running job sees it.
  // A row that becomes failed or paused (it was not already) has one Failed or Paused progress
  // record published: a Failed one with its stored bytes, a Paused one with the bytes of the
  // transfer's last Running or Finalizing record (its stored bytes when it has none since its
  // control was last dropped).
  Result<void> set_state(std::string_view transfer_id, state::PersistedTransferState new_state,
                         std::optional<std::string> error = std::nullopt) const;

  // The paused-or-running mark of the pause checkpoint (wait_while_paused, a held chunk): set_state
  // paused when the control is paused now, running when it is not, nothing when it is cancelled.
  // The read and the write happen under one lock shared by every transfer, so when the workers of
  // one attempt mark at once (one leaving a pause, another meeting the next), the row ends as the
  // control says. A control read failure or the set_state failure is returned.
  Result<void> mark_pause_state(std::string_view transfer_id) const;

  // The last step of a job that gives up. Stored completed: nothing. Stored cancelled: the control
  // is removed, the state stays. Anything else (no row and a load failure included): set_state
  // failed with the error's display text, its outcome dropped (and so its one Failed record).
  // Records no event, never fails. After shutdown: nothing.
  void fail_transfer(std::string_view transfer_id, const CoreError& error) const;

  // Not cancelled: succeeds. Cancelled: set_state cancelled (no error); its failure, else the state
  // error "transfer cancelled". A control read failure is returned.
  Result<void> check_cancelled(std::string_view transfer_id) const;

  // The final step of an upload whose object is in place: check_cancelled; stores bytes as
  // transferredBytes (when a row exists); set_state completed; then, only when the row reads back
  // completed, records a "completed" event (0 bytes) and publishes Completed (bytes = total, speed
  // 0, ETA 0, chunks done = all = chunks). A row that reads back otherwise (a cancellation won)
  // gives "transfer cancelled" with no event and nothing published.
  Result<void> complete_transfer(std::string_view transfer_id, std::uint64_t bytes,
                                 std::uint32_t chunks) const;

  // Appends a history event with the transfer's kind as its direction. A missing row, a load
  // failure or an append failure are ignored.
  void record_event(std::string_view transfer_id, state::TransferEventType type,
                    std::uint64_t bytes,
                    std::optional<std::uint64_t> duration_ms = std::nullopt) const;

  // Set (clear) the control's paused flag and record "paused" ("resumed"). The persisted state is
  // changed only by the job's checkpoint. An id without a transfer still gets the control.
  Result<void> pause_transfer(std::string_view transfer_id) const;
  Result<void> resume_transfer(std::string_view transfer_id) const;

  // The bookkeeping of one failed attempt: on the row (when there is one) attempts = `attempt`,
  // lastRetryAt = updatedAt = now, error = the display text, state unchanged, saved; then an error
  // record {attempt, the error's HTTP status, its kind name, its display text}. The first store
  // failure is returned.
  Result<void> record_attempt_failure(std::string_view transfer_id, std::uint32_t attempt,
                                      const CoreError& error) const;

  // ---- Progress ------------------------------------------------------------------------------

  // Sends on the broadcast; never fails, never waits. Without a receiver the record is lost.
  void publish_progress(TransferProgress progress) const;
  // The same for a reporter that runs beside the data path on its own clock (the upload sampler,
  // the ranged download's reporter), which does not see the pause or cancel checkpoints: a record
  // of a cancelled transfer is dropped, and so is a Running record of a paused one. The control is
  // read and the record sent under the controls lock, so no such record follows the Paused or
  // Cancelled record of a pause or cancellation still in force (both are published after their
  // control is set). A poisoned lock drops the record.
  void publish_reporter_progress(TransferProgress progress) const;
  // Finalizing: the given bytes and total, speed 0, no ETA, chunks done = all = chunks.
  void publish_finalizing(std::string_view transfer_id, std::uint64_t bytes, std::uint64_t total,
                          std::uint32_t chunks) const;
  // A new receiver: it sees the records sent from now on.
  Broadcast<TransferProgress>::Receiver subscribe() const;

  // Every job, then every transfer; the first store failure is returned.
  Result<QueueStatus> queue_status() const;

  // ---- Queue slots, settings, pacing ----------------------------------------------------------

  // `count` queue-slot permits, all or nothing, never waiting; invalid_input "the transfer queue
  // is full (10000 active files); wait for work to finish or clear stopped transfers before adding
  // more" with none taken.
  Result<std::vector<QueueSlotPermit>> reserve_queue_slots(std::size_t count) const;
  // Queue slots free now (a snapshot).
  std::uint32_t queue_slots_available() const noexcept;

  // A copy of the settings (the defaults when the lock is poisoned).
  TransferSettings settings() const;
  // Normalises `requested`, then in this order: download gate limit, upload gate limit, reset of
  // the download limiter, of the upload limiter, and the store of the record (dropped when the
  // lock is poisoned). Answers the record as applied.
  TransferSettings update_settings(const TransferSettings& requested) const;
  // Both direction limits when present and equal; absent otherwise.
  std::optional<std::uint64_t> bandwidth_limit() const;
  // Sets both direction limits (0 counts as absent) through update_settings.
  void set_bandwidth_limit(std::optional<std::uint64_t> limit_bps) const;
  std::optional<std::uint64_t> download_bandwidth_limit() const;
  std::optional<std::uint64_t> upload_bandwidth_limit() const;

  // The longest wait for a download's next chunk: chunk_timeout_for_limit of the control's own
  // limit, else of the download limit. A control read failure is returned.
  Result<std::chrono::seconds> chunk_timeout(std::string_view transfer_id) const;

  // ---- Job rows and download batches (here and ../transfer_manager_downloads.cpp) ---------------

  // Saves a new job row {random UUID v4 id, kind, room id, label, destination path, folder path,
  // created = updated = now} and answers it; a store failure unchanged. Call with job_rows_lock()
  // held, and keep it until the job's first transfer row is saved, so that a prune of empty jobs
  // cannot take the job away in between.
  Result<state::PersistedTransferJob> create_job(state::TransferKind kind, std::string room_id,
                                                 std::string label,
                                                 std::optional<std::string> destination_path,
                                                 std::optional<std::string> folder_path) const;

  // Plans a download batch and starts one download job per file: enqueue_download_batch
  // (download_planning.h) with the real file system and spawn_download_job. Include
  // download_planning.h to use the answer. Blocks the calling thread (service request, planning
  // lock, metadata); never call it from a job's thread.
  Result<EnqueueDownloadResult> enqueue_downloads(std::string room_id,
                                                  std::vector<std::string> media_ids,
                                                  std::filesystem::path destination,
                                                  std::optional<std::string> label,
                                                  TransferControl initial_control = {}) const;

  // ---- Partial downloads, clearing, retention, cancellation -------------------------------------
  // (transfer_manager_partials.cpp, transfer_manager_clearing.cpp, transfer_manager_cancel.cpp.)
  // Any thread; each blocks on the store and the file system, and cancel_transfer on one service
  // request as well.

  // Removes the transfer's part file (partial_download_path of `destination`), then its
  // range-resume manifest, then the manifest's leftover temporary file. The part file: removed:
  // info "removed terminal download partial" {transfer_id, path, reason} and a "part_cleanup"
  // record "removed partial download after {reason}: {part}"; other failure: warn "failed to
  // remove terminal download partial" {transfer_id, path, reason, error} and a
  // "part_cleanup_failed" record "failed to remove partial download after {reason}: {part}:
  // {error}". The manifest: info "removed range resume metadata" / warn "failed to remove range
  // resume metadata", no record. The temporary file: nothing unless its removal fails (the same
  // warning). A file that does not exist is no failure and leaves no trace. Never fails.
  // Clearing and retention remove the row first, and its histories with it: for those reasons the
  // records are not written, as nothing would be left to hold them.
  void remove_download_partial(std::string_view transfer_id,
                               const std::filesystem::path& destination,
                               PartialCleanupReason reason,
                               fs::FileOps& ops = fs::default_file_ops()) const;
  // Appends an error record {attempt: the row's attempts, at least 1 (1 without a row or when the
  // load fails), no status, kind, message}; a failed append is logged ("failed to record partial
  // cleanup context") and dropped.
  void record_partial_cleanup(std::string_view transfer_id, std::string_view error_kind,
                              std::string message) const;
  // The download job's last step once it gives up: a cancellation ("cancelled" in a state error)
  // removes the part file (reason cancelled); invalid_input, disk_full and checksum_mismatch
  // remove it (invalid_partial); anything else keeps it for a retry (info "preserving resumable
  // download partial" {transfer_id, path, error}). Then fail_transfer.
  void finish_download_partial(std::string_view transfer_id,
                               const std::filesystem::path& destination,
                               const CoreError& error) const;
  // A download's part file goes (reason cancelled, at its localPath); an upload has none.
  void remove_partial_after_cancel(const state::PersistedTransfer& transfer) const;
  // The bookkeeping of a resume the server refused: on the row (when there is one)
  // transferredBytes 0, updatedAt now, error "stale partial download discarded; restarting from
  // zero", attempts and state kept; then a "stale_resume" record with status 416 and attempt =
  // stored attempts + 1 (saturating; 1 without a row). The first store failure is returned.
  Result<void> discard_stale_partial(std::string_view transfer_id) const;

  // Removes every terminal transfer (completed, failed, cancelled) in the store's order: a
  // download's part file first (reason clear_completed), then the row with its histories, then
  // its control. Then the jobs no transfer names any more. Stops at the first store failure
  // (earlier removals stand). Answers how many transfers went; queued, running and paused ones
  // and their jobs are untouched.
  Result<std::size_t> clear_completed() const;
  // The same for terminal transfers whose updatedAt is more than 30 days before the clock's wall
  // time (reason retention); an updatedAt that is not RFC 3339 keeps its transfer, with the warning
  // "retention skipped transfer with invalid timestamp" {transfer_id, updated_at} at every run.
  // Then the unreferenced jobs and the store's maintenance.
  Result<std::size_t> apply_retention() const;

  // Stops the transfer for good. Completed or cancelled: nothing. Otherwise the control is marked
  // cancelled (and unpaused) and every live job of the transfer is woken (signal_cancel), so a job
  // asleep in a gate, a guard, a backoff, pacing or an HTTP wait ends at once through its
  // cancellation path; the state becomes cancelled (error cleared). When the state is then
  // cancelled: an upload's service session is released (DELETE uploads/{remoteId}; a failure is
  // logged, recorded as "remote_cancel_failed" and kept as the transfer's error, never returned),
  // a download's part file removed, a "cancelled" event recorded and one Cancelled progress
  // published. An unknown id: not_found, with the cancelled control left in place. Store and
  // controls failures are returned. Waits for the service request (up to the client's
  // control-plane limit).
  Result<void> cancel_transfer(std::string_view transfer_id) const;

  // ---- Retry (../transfer_manager_retry.cpp; see transfer_retry.h) ------------------------------

  // Puts one transfer that gave up back into the queue with a fresh default control (installed
  // before the claim, so that what the user does to the row after it stands) and starts its new
  // job. True when requeued and started; false when the store no longer allowed it or
  // the transfer still has a live job (nothing stored, the slot given back); or an error. Blocks
  // on the store and, for a download, on the plan request; never from a job's thread.
  Result<bool> retry_transfer(const state::PersistedTransfer& transfer) const;
  Result<bool> retry_transfer(const state::PersistedTransfer& transfer,
                              const RetryHooks& hooks) const;

  // Retries, in the store's order, every stored transfer that `keep` accepts, in runs of at most
  // kRetryRunRows whose claims share one transaction (transfer_retry.h); a failed retry is
  // written to its row (failed, with the retry's error as its error and in its error history),
  // logged (warn "retry_all: requeue failed" {transfer_id, error}) and the loop goes on. Answers
  // the number requeued when above 0; else the first retry error, if any; else 0. A listing
  // failure is returned.
  Result<std::size_t> retry_all(
      const std::function<bool(const state::PersistedTransfer&)>& keep) const;
  Result<std::size_t> retry_all(const std::function<bool(const state::PersistedTransfer&)>& keep,
                                const RetryHooks& hooks) const;

  // ---- Download renewals (download_renewal.h) --------------------------------------------------

  // The signed-URL renewal cache shared by every download job of this manager.
  RenewalCache& renewal_cache() const noexcept;

  // ---- Retry of chosen transfers (../transfer_manager_retry.cpp) --------------------------------

  // retry_all over the transfers that `keep` accepts and that are retry candidates
  // (is_retry_candidate, transfer_retry.h), so a stopped transfer is requeued and nothing else is
  // even looked at: the same order, warnings and answer as retry_all. Blocks like retry_all.
  Result<std::size_t> retry_matching(
      const std::function<bool(const state::PersistedTransfer&)>& keep) const;
  Result<std::size_t> retry_matching(
      const std::function<bool(const state::PersistedTransfer&)>& keep,
      const RetryHooks& hooks) const;
  // The same over `listed`, the transfers as the caller has just listed them from the store (in
  // its order), instead of listing them once more. A row that changed since is no loss: the claim
  // takes only a row the store still holds as a retry candidate.
  Result<std::size_t> retry_matching(
      std::span<const state::PersistedTransfer> listed,
      const std::function<bool(const state::PersistedTransfer&)>& keep,
      const RetryHooks& hooks) const;

  // ---- Upload enqueue (../transfer_manager_uploads.cpp; see upload_enqueue.h) -------------------

  // Queues one local file for upload and starts its job. Include upload_enqueue.h to use it.
  Result<EnqueuedUpload> queue_upload(UploadRequest request) const;
  // The same for a batch whose job the caller created holding job_rows_lock() in `held_job_rows`
  // and has not yet given a transfer: the lock stays held until this file's row is saved, and is
  // released then; when this file is refused first it stays held for the next one.
  Result<EnqueuedUpload> queue_upload(UploadRequest request,
                                      std::unique_lock<std::mutex>& held_job_rows) const;

  // ---- Jobs ------------------------------------------------------------------------------------

  // Starts a job for `transfer_id`: it enters the live-job registry, parks in `direction`'s gate
  // FIFO holding `queue_permit`, and runs `body` on its own thread once admitted. A transfer whose
  // control is already cancelled skips the queue and runs at once without a scheduler permit.
  // After shutdown nothing runs: the body and the permit are dropped here.
  void submit_job(std::string transfer_id, state::TransferKind direction,
                  QueueSlotPermit queue_permit, JobBody body) const;

  // Starts the upload job of `transfer` (run_upload_job) with its destination folder in the room
  // and its queue-slot permit. Nothing waits for the job.
  void spawn_upload_job(state::PersistedTransfer transfer, std::optional<std::string> folder,
                        QueueSlotPermit queue_permit) const;

  // Wakes every live job of the transfer at once: requests their stop tokens, and a job still
  // queued leaves its gate and runs without a permit. The cancellation marks the control cancelled
  // before calling this; the jobs then end through their cancellation paths. Answers how many jobs
  // were woken.
  std::size_t signal_cancel(std::string_view transfer_id) const;

  // Live jobs (queued or running) in all, and of one transfer; job threads not yet finished.
  std::size_t live_jobs() const;
  std::size_t live_jobs(std::string_view transfer_id) const;
  std::size_t job_threads() const;

  // Stops every live job, drops the queued ones, joins every job thread. Never from a job thread.
  // Idempotent; also run when the last handle goes.
  void shutdown() const;
  bool is_shut_down() const noexcept;

 private:
  struct Shared;
  struct JobTask;
  // Gives a submitted job its thread: with the gate's permit, or without one when it left the
  // queue on a stop.
  static void launch(const std::shared_ptr<JobTask>& task,
                     std::optional<ConcurrencyPermit> permit);
  // Ends a job whose body threw, or whose thread could not start, as failed with `panic`.
  static void end_panicked(const TransferManager& manager, std::string_view transfer_id,
                           const std::string& panic) noexcept;

  // retry_transfer's steps for each of `transfers` (transfer_retry.h) as one run: steps 1-6 for
  // each in order, then one TransferStore::claim_transfer_retries of the rows that got that far
  // (step 7), then steps 8-10 for each claimed one. One outcome per transfer, in order; a failed
  // claim is the outcome of every transfer that reached it.
  std::vector<Result<bool>> retry_run(std::span<const state::PersistedTransfer* const> transfers,
                                      const RetryHooks& hooks) const;
  // retry_run in three stages: steps 1-6 of the run, then the claim (step 7) of the transfers that
  // passed them, then steps 8-10 of the claimed ones, which complete the run's outcomes.
  RetryRun check_retry_run(std::span<const state::PersistedTransfer* const> transfers,
                           const RetryHooks& hooks) const;
  void claim_retry_run(RetryRun& run) const;
  void start_retry_run(RetryRun& run, const RetryHooks& hooks) const;
  // retry_all's loop over transfers already listed.
  Result<std::size_t> retry_listed(std::span<const state::PersistedTransfer> listed,
                                   const std::function<bool(const state::PersistedTransfer&)>& keep,
                                   const RetryHooks& hooks) const;

  std::shared_ptr<Shared> shared_;
};

// What a running job is given: its manager, its transfer, its stop token, and the two permits it
// holds until it ends. Lives on the job's thread for the job's whole run; used by that thread only.
class JobContext {
 public:
  JobContext(TransferManager manager, std::string transfer_id, state::TransferKind direction,
             std::stop_token stop, std::optional<ConcurrencyPermit> scheduler_permit,
             QueueSlotPermit queue_permit);
  ~JobContext();
  JobContext(const JobContext&) = delete;
  JobContext& operator=(const JobContext&) = delete;

  TransferManager& manager() noexcept { return manager_; }
  const std::string& transfer_id() const noexcept { return transfer_id_; }
  state::TransferKind direction() const noexcept { return direction_; }
  // Requested when the job's transfer is cancelled (signal_cancel) or the manager shuts down.
  std::stop_token stop_token() const noexcept { return stop_; }

  // True when the gate admitted the job with a scheduler permit (still held or already taken);
  // false when it left the queue without one (cancelled while queued).
  bool admitted() const noexcept { return admitted_; }
  // Moves the scheduler permit out (acquire_scheduler_slot does); nullopt when there is none.
  std::optional<ConcurrencyPermit> take_scheduler_permit() noexcept;
  // The queue-slot permit, held until the job ends (destroying the context gives it back).
  QueueSlotPermit& queue_permit() noexcept { return queue_permit_; }

 private:
  TransferManager manager_;
  std::string transfer_id_;
  state::TransferKind direction_;
  std::stop_token stop_;
  bool admitted_;
  std::optional<ConcurrencyPermit> scheduler_permit_;
  QueueSlotPermit queue_permit_;
};

}  // namespace lanternwick::transfer

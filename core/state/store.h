#pragma once
// TransferStore: the persistent queue and histories of the transfer core, kept in "state.db".
//
// Contract shared by every operation:
// - Synchronous, callable from any thread in any order. Operations never interleave: each holds
//   the store's one lock for all of its statements, so a multi-statement operation (deleting a
//   transfer with its histories, recording an error with its prune, maintenance) is seen whole by
//   the rest of the process. Only bulk_upsert_sync_state, save_transfers and
//   claim_transfer_retries run in a transaction; elsewhere each statement commits on its own, so
//   a failure keeps what the earlier statements did.
// - Every failure is a CoreError of kind state ("save transfer failed: " + the database error and
//   the like). Once an operation has been aborted by an exception while holding the lock, every
//   later operation answers "state sqlite mutex poisoned" ("sqlite lock poisoned" for
//   run_maintenance).
// - Arguments are only read; results are new values owned by the caller.
// - Texts written must be valid UTF-8: anything else is refused with the operation's error naming
//   the column, so no row can ever become unreadable through the store.
// - Blank time texts (empty or only Unicode White_Space) given to save_transfer,
//   save_transfer_job and record_transfer_error are replaced by the current time; any other text
//   is stored unchanged.
//
// Share one instance as std::shared_ptr<TransferStore>; all holders use the same connection.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/state/records.h"
#include "core/state/store_time.h"

namespace lanternwick::state {

class TransferStore {
 public:
  virtual ~TransferStore() = default;

  // --- transfer jobs ---
  // Inserts the job or updates the one with its id; a job saved again keeps its first created_at.
  virtual Result<void> save_transfer_job(const PersistedTransferJob& job) = 0;
  // The job with this id, or nullopt (no error) when there is none.
  virtual Result<std::optional<PersistedTransferJob>> load_transfer_job(std::string_view id) = 0;
  // Every job, greatest updated_at text first.
  virtual Result<std::vector<PersistedTransferJob>> list_transfer_jobs() = 0;
  // Removes the job (no error when absent); transfers naming it are left as they are.
  virtual Result<void> delete_transfer_job(std::string_view id) = 0;

  // --- transfers ---
  // Inserts the transfer, or replaces the stored one of its id unless that one is completed or
  // cancelled and the new record has another state (then the row stays and the save succeeds).
  virtual Result<void> save_transfer(const PersistedTransfer& transfer) = 0;
  // Saves each transfer exactly as save_transfer would (the same final-state guard and blank
  // time rule), all in one transaction, so a large enqueue costs one commit. A row refused for its
  // texts (not UTF-8) is left out with save_transfer's error and the others are still saved; a
  // database failure stores none of them and is the answer. Otherwise one outcome per row, in
  // order. An empty list does nothing, not even take the lock.
  virtual Result<std::vector<Result<void>>> save_transfers(
      std::span<const PersistedTransfer> transfers) = 0;
  // Moves a failed transfer, or a paused one whose error is "circuit open" in any ASCII case, back
  // to queued with attempts 0 and no error or last_retry_at. Atomic: of racing claims of one
  // transfer exactly one answers true. False for an unknown or unclaimable transfer.
  virtual Result<bool> claim_transfer_retry(std::string_view id) = 0;
  // For each row in order: claim_transfer_retry of its id and, when that claimed it, what a retry
  // changes in the row stored from it (state, error, attempts, last_retry_at, updated_at, media_id,
  // storage_backend; its other fields are the stored ones, since the caller requeues the row it
  // listed); all in one transaction, so a retry of many transfers costs one commit per call
  // instead of two per transfer. One outcome per row: whether it was claimed (and
  // so saved). A row refused for its texts (not UTF-8) is neither claimed nor saved and has
  // save_transfer's error; a database failure claims and stores none of them and is the answer.
  // An empty list does nothing, not even take the lock.
  virtual Result<std::vector<Result<bool>>> claim_transfer_retries(
      std::span<const PersistedTransfer> requeued) = 0;
  // The transfer with this id, or nullopt when there is none.
  virtual Result<std::optional<PersistedTransfer>> load_transfer(std::string_view id) = 0;
  // Every transfer, greatest updated_at text first. One unreadable row fails the whole listing.
  virtual Result<std::vector<PersistedTransfer>> list_transfers() = 0;
  // Removes the transfer with its error records and events; its job stays. No error when absent.
  virtual Result<void> delete_transfer(std::string_view id) = 0;
  // Sets only transferred_bytes and updated_at (a blank text: the current time) of the transfer,
  // leaving its state, error and every other column as they are; a completed or cancelled row is
  // left untouched. Answers whether a row changed (false for an unknown or final transfer).
  virtual Result<bool> save_transfer_progress(std::string_view id, std::uint64_t transferred_bytes,
                                              std::string_view updated_at) = 0;
  // Sets only state, error (absent: NULL) and updated_at (a blank text: the current time) of the
  // transfer, in one statement, leaving transferred_bytes and every other column as they are; a
  // completed or cancelled row is left untouched unless `state` is the state it holds (the guard
  // of save_transfer). Answers whether a row changed (false for an unknown or final transfer).
  virtual Result<bool> save_transfer_state(std::string_view id, PersistedTransferState state,
                                           const std::optional<std::string>& error,
                                           std::string_view updated_at) = 0;
  // Removes the transfer with its error records and events, but only while it is stored
  // completed, failed or cancelled: the check and the removal are one step. Answers whether it
  // was removed (false for an unknown transfer or one that left its final state, e.g. retried).
  virtual Result<bool> delete_finished_transfer(std::string_view id) = 0;

  // --- histories ---
  // Appends the record (its id is ignored), then keeps only the newest 50 of its transfer.
  virtual Result<void> record_transfer_error(const TransferErrorRecord& record) = 0;
  // The transfer's error records, newest first.
  virtual Result<std::vector<TransferErrorRecord>> errors_for_transfer(
      std::string_view transfer_id) = 0;
  // Appends an event stamped with the current time.
  virtual Result<void> record_transfer_event(std::string_view transfer_id, TransferKind direction,
                                             TransferEventType event_type, std::int64_t bytes_delta,
                                             std::optional<std::int64_t> duration_ms) = 0;
  // Transfers whose updated_at text lies in [from, to] (both written as store time texts),
  // greatest updated_at first.
  virtual Result<std::vector<PersistedTransfer>> transfers_in_range(StoreTimePoint from,
                                                                    StoreTimePoint to) = 0;
  // The transfer's events in insertion order.
  virtual Result<std::vector<TransferEvent>> events_for_transfer(std::string_view transfer_id) = 0;
  // Bytes of "chunk_completed" events since now minus `days` days, per UTC day and direction,
  // earliest day first.
  virtual Result<std::vector<DailyBandwidthRow>> daily_bandwidth(std::uint32_t days) = 0;

  // --- watch targets ---
  virtual Result<void> save_watch_target(const WatchTarget& target) = 0;
  virtual Result<std::optional<WatchTarget>> load_watch_target(std::string_view id) = 0;
  // Every watch target, by id ascending (byte order).
  virtual Result<std::vector<WatchTarget>> list_watch_targets() = 0;
  // Removes only the watch target; its sync state and conflicts stay.
  virtual Result<void> delete_watch_target(std::string_view id) = 0;

  // --- sync state ---
  virtual Result<void> upsert_sync_state(const SyncStateRow& row) = 0;
  // All rows in one transaction: either every row is stored or none. An empty list does nothing,
  // not even take the lock.
  virtual Result<void> bulk_upsert_sync_state(const std::vector<SyncStateRow>& rows) = 0;
  // The watch's rows, in no defined order.
  virtual Result<std::vector<SyncStateRow>> list_sync_state(std::string_view watch_id) = 0;
  virtual Result<void> delete_sync_state(std::string_view watch_id,
                                         std::string_view relative_path) = 0;
  virtual Result<void> delete_sync_state_for_watch(std::string_view watch_id) = 0;
  virtual Result<std::uint64_t> count_sync_state(std::string_view watch_id) = 0;

  // --- maintenance ---
  // Removes events whose transfer is gone and every job that no transfer names at this moment,
  // then checkpoints the write-ahead log without waiting for readers or writers.
  virtual Result<void> run_maintenance() = 0;

  // --- sync conflicts ---
  // Inserts the conflict or replaces the whole one of its id (resolution included).
  virtual Result<void> insert_sync_conflict(const SyncConflict& conflict) = 0;
  // The conflicts of the watch, or of every watch when nullopt; greatest detected_at first;
  // pending and resolved alike.
  virtual Result<std::vector<SyncConflict>> list_conflicts(
      const std::optional<std::string>& watch_id) = 0;
  // Sets resolved_at to the current time (again, if already resolved). No error when unknown.
  virtual Result<void> mark_conflict_resolved(std::string_view id) = 0;
  virtual Result<void> delete_conflicts_for_watch(std::string_view watch_id) = 0;
  virtual Result<std::uint64_t> count_pending_conflicts(std::string_view watch_id) = 0;
};

}  // namespace lanternwick::state

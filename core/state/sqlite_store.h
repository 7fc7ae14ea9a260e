#pragma once
// SqliteTransferStore: the TransferStore over one SQLite connection to "state.db".
//
// open() is called once at start-up, before anything else uses the store; its failure ends the
// start-up. The result is shared as one reference-counted handle; the connection closes when the
// last handle goes away. One PoisonableMutex guards the connection: every operation holds it for
// all of its statements, and an exception that leaves an operation while the lock is held poisons
// it for good (the operation itself answers a state error; no exception leaves the store).
//
// The file runs in write-ahead-log mode with synchronous=NORMAL: a killed process never loses or
// corrupts a committed row; only an OS crash or power loss can roll back the last commits. The
// connection waits up to 5,000 ms for a lock another process holds on the file.

#include <filesystem>
#include <functional>
#include <memory>

#include "core/state/store.h"

struct sqlite3;

namespace lanternwick::state {

struct LockedConnection;

class SqliteTransferStore final : public TransferStore {
 public:
  // Opens (creating when missing, with every missing parent folder) the database file at `path`,
  // runs the schema script and the column migrations and creates the job index. URI file names
  // are accepted. Errors: io "create state dir failed: " + the file-system error; state
  // "sqlite open failed: ", "sqlite migrate failed: ", "pragma prepare failed: ",
  // "pragma query failed: ", "alter table failed: ", "create transfer job index failed: " + the
  // database error. The connection is closed again when the open fails after opening it.
  static Result<std::shared_ptr<SqliteTransferStore>> open(const std::filesystem::path& path);

  explicit SqliteTransferStore(std::shared_ptr<LockedConnection> connection);
  ~SqliteTransferStore() override;

  Result<void> save_transfer_job(const PersistedTransferJob& job) override;
  Result<std::optional<PersistedTransferJob>> load_transfer_job(std::string_view id) override;
  Result<std::vector<PersistedTransferJob>> list_transfer_jobs() override;
  Result<void> delete_transfer_job(std::string_view id) override;

  Result<void> save_transfer(const PersistedTransfer& transfer) override;
  Result<std::vector<Result<void>>> save_transfers(
      std::span<const PersistedTransfer> transfers) override;
  Result<bool> claim_transfer_retry(std::string_view id) override;
  Result<std::optional<PersistedTransfer>> load_transfer(std::string_view id) override;
  Result<std::vector<PersistedTransfer>> list_transfers() override;
  Result<void> delete_transfer(std::string_view id) override;
  Result<bool> save_transfer_progress(std::string_view id, std::uint64_t transferred_bytes,
                                      std::string_view updated_at) override;
  Result<bool> save_transfer_state(std::string_view id, PersistedTransferState state,
                                   const std::optional<std::string>& error,
                                   std::string_view updated_at) override;
  Result<bool> delete_finished_transfer(std::string_view id) override;

  Result<void> record_transfer_error(const TransferErrorRecord& record) override;
  Result<std::vector<TransferErrorRecord>> errors_for_transfer(
      std::string_view transfer_id) override;
  Result<void> record_transfer_event(std::string_view transfer_id, TransferKind direction,
                                     TransferEventType event_type, std::int64_t bytes_delta,
                                     std::optional<std::int64_t> duration_ms) override;
  Result<std::vector<PersistedTransfer>> transfers_in_range(StoreTimePoint from,
                                                            StoreTimePoint to) override;
  Result<std::vector<TransferEvent>> events_for_transfer(std::string_view transfer_id) override;
  Result<std::vector<DailyBandwidthRow>> daily_bandwidth(std::uint32_t days) override;

  Result<void> save_watch_target(const WatchTarget& target) override;
  Result<std::optional<WatchTarget>> load_watch_target(std::string_view id) override;
  Result<std::vector<WatchTarget>> list_watch_targets() override;
  Result<void> delete_watch_target(std::string_view id) override;

  Result<void> upsert_sync_state(const SyncStateRow& row) override;
  Result<void> bulk_upsert_sync_state(const std::vector<SyncStateRow>& rows) override;
  Result<std::vector<SyncStateRow>> list_sync_state(std::string_view watch_id) override;
  Result<void> delete_sync_state(std::string_view watch_id,
                                 std::string_view relative_path) override;
  Result<void> delete_sync_state_for_watch(std::string_view watch_id) override;
  Result<std::uint64_t> count_sync_state(std::string_view watch_id) override;

  Result<void> run_maintenance() override;

  Result<void> insert_sync_conflict(const SyncConflict& conflict) override;
  Result<std::vector<SyncConflict>> list_conflicts(
      const std::optional<std::string>& watch_id) override;
  Result<void> mark_conflict_resolved(std::string_view id) override;
  Result<void> delete_conflicts_for_watch(std::string_view watch_id) override;
  Result<std::uint64_t> count_pending_conflicts(std::string_view watch_id) override;

  // Test seam: runs `fn` on the raw connection under the store's lock. An exception thrown by `fn`
  // propagates and poisons the lock, exactly as an aborted operation would. Does nothing when the
  // lock is already poisoned.
  void with_connection_for_testing(const std::function<void(sqlite3*)>& fn);

 private:
  std::shared_ptr<LockedConnection> shared_;
};

}  // namespace lanternwick::state

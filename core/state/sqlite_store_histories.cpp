// Error and event histories, daily totals and maintenance.

#include "core/state/sqlite_store.h"
#include "core/state/sqlite_store_internal.h"

namespace lanternwick::state {
namespace {

CoreError not_implemented() { return CoreError::state("not implemented"); }

}  // namespace

Result<void> SqliteTransferStore::record_transfer_error(const TransferErrorRecord&) {
  return fail(not_implemented());
}
Result<std::vector<TransferErrorRecord>> SqliteTransferStore::errors_for_transfer(
    std::string_view) {
  return fail(not_implemented());
}
Result<void> SqliteTransferStore::record_transfer_event(std::string_view, TransferKind,
                                                        TransferEventType, std::int64_t,
                                                        std::optional<std::int64_t>) {
  return fail(not_implemented());
}
Result<std::vector<TransferEvent>> SqliteTransferStore::events_for_transfer(std::string_view) {
  return fail(not_implemented());
}
Result<std::vector<DailyBandwidthRow>> SqliteTransferStore::daily_bandwidth(std::uint32_t) {
  return fail(not_implemented());
}
Result<void> SqliteTransferStore::run_maintenance() { return fail(not_implemented()); }

Result<void> SqliteTransferStore::save_watch_target(const WatchTarget&) {
  return fail(not_implemented());
}
Result<std::optional<WatchTarget>> SqliteTransferStore::load_watch_target(std::string_view) {
  return fail(not_implemented());
}
Result<std::vector<WatchTarget>> SqliteTransferStore::list_watch_targets() {
  return fail(not_implemented());
}
Result<void> SqliteTransferStore::delete_watch_target(std::string_view) {
  return fail(not_implemented());
}
Result<void> SqliteTransferStore::upsert_sync_state(const SyncStateRow&) {
  return fail(not_implemented());
}
Result<void> SqliteTransferStore::bulk_upsert_sync_state(const std::vector<SyncStateRow>&) {
  return fail(not_implemented());
}
Result<std::vector<SyncStateRow>> SqliteTransferStore::list_sync_state(std::string_view) {
  return fail(not_implemented());
}
Result<void> SqliteTransferStore::delete_sync_state(std::string_view, std::string_view) {
  return fail(not_implemented());
}
Result<void> SqliteTransferStore::delete_sync_state_for_watch(std::string_view) {
  return fail(not_implemented());
}
Result<std::uint64_t> SqliteTransferStore::count_sync_state(std::string_view) {
  return fail(not_implemented());
}
Result<void> SqliteTransferStore::insert_sync_conflict(const SyncConflict&) {
  return fail(not_implemented());
}
Result<std::vector<SyncConflict>> SqliteTransferStore::list_conflicts(
    const std::optional<std::string>&) {
  return fail(not_implemented());
}
Result<void> SqliteTransferStore::mark_conflict_resolved(std::string_view) {
  return fail(not_implemented());
}
Result<void> SqliteTransferStore::delete_conflicts_for_watch(std::string_view) {
  return fail(not_implemented());
}
Result<std::uint64_t> SqliteTransferStore::count_pending_conflicts(std::string_view) {
  return fail(not_implemented());
}

}  // namespace lanternwick::state

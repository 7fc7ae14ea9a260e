#pragma once
// ClaimHookStore: a TransferStore that forwards every call to another one and runs a test's hook
// right after a retry claim that changed a row (for a batch of claims: after the batch, once per
// row it claimed and saved), right after a transfer was loaded, or right after
// the transfers were listed, so a test can act in the gap between that step and what its caller
// does next; and one before each whole-row save and each state save, so a test can see (or hold)
// what is written; and one right after a batch of rows was saved together (its commit made them
// visible), with the rows and the store's answer. A test may also make a batch of retry claims
// fail as a database failure would.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "core/state/store.h"

namespace lanternwick::state {

class ClaimHookStore final : public TransferStore {
 public:
  explicit ClaimHookStore(std::shared_ptr<TransferStore> inner) : inner_(std::move(inner)) {}

  std::function<void(std::string_view transfer_id)> after_claim;
  // Asked before each batch of retry claims; an error it answers is the batch's, and nothing of
  // the batch is claimed.
  std::function<std::optional<CoreError>(std::span<const PersistedTransfer> requeued)> fail_claims;
  std::function<void(std::string_view transfer_id)> after_load;
  std::function<void()> after_list;
  std::function<void(const PersistedTransfer& row)> before_save;
  std::function<void(std::string_view transfer_id, PersistedTransferState state)> before_state_save;
  std::function<void(std::span<const PersistedTransfer> rows,
                     const Result<std::vector<Result<void>>>& saved)>
      after_save_transfers;

  Result<void> save_transfer_job(const PersistedTransferJob& job) override {
    return inner_->save_transfer_job(job);
  }
  Result<std::optional<PersistedTransferJob>> load_transfer_job(std::string_view id) override {
    return inner_->load_transfer_job(id);
  }
  Result<std::vector<PersistedTransferJob>> list_transfer_jobs() override {
    return inner_->list_transfer_jobs();
  }
  Result<void> delete_transfer_job(std::string_view id) override {
    return inner_->delete_transfer_job(id);
  }
  Result<void> save_transfer(const PersistedTransfer& transfer) override {
    if (before_save) before_save(transfer);
    return inner_->save_transfer(transfer);
  }
  Result<std::vector<Result<void>>> save_transfers(
      std::span<const PersistedTransfer> transfers) override {
    auto saved = inner_->save_transfers(transfers);
    if (after_save_transfers) after_save_transfers(transfers, saved);
    return saved;
  }
  Result<bool> claim_transfer_retry(std::string_view id) override {
    auto claimed = inner_->claim_transfer_retry(id);
    if (claimed && *claimed && after_claim) after_claim(id);
    return claimed;
  }
  Result<std::vector<Result<bool>>> claim_transfer_retries(
      std::span<const PersistedTransfer> requeued) override {
    if (fail_claims) {
      if (auto error = fail_claims(requeued)) return fail(std::move(*error));
    }
    auto claimed = inner_->claim_transfer_retries(requeued);
    if (!claimed || !after_claim) return claimed;
    for (std::size_t i = 0; i < requeued.size(); ++i) {
      if ((*claimed)[i] && *(*claimed)[i]) after_claim(requeued[i].id);
    }
    return claimed;
  }
  Result<std::optional<PersistedTransfer>> load_transfer(std::string_view id) override {
    auto loaded = inner_->load_transfer(id);
    if (after_load) after_load(id);
    return loaded;
  }
  Result<std::vector<PersistedTransfer>> list_transfers() override {
    auto listed = inner_->list_transfers();
    if (after_list) after_list();
    return listed;
  }
  Result<void> delete_transfer(std::string_view id) override { return inner_->delete_transfer(id); }
  Result<bool> save_transfer_progress(std::string_view id, std::uint64_t transferred_bytes,
                                      std::string_view updated_at) override {
    return inner_->save_transfer_progress(id, transferred_bytes, updated_at);
  }
  Result<bool> save_transfer_state(std::string_view id, PersistedTransferState state,
                                   const std::optional<std::string>& error,
                                   std::string_view updated_at) override {
    if (before_state_save) before_state_save(id, state);
    return inner_->save_transfer_state(id, state, error, updated_at);
  }
  Result<bool> delete_finished_transfer(std::string_view id) override {
    return inner_->delete_finished_transfer(id);
  }
  Result<void> record_transfer_error(const TransferErrorRecord& record) override {
    return inner_->record_transfer_error(record);
  }
  Result<std::vector<TransferErrorRecord>> errors_for_transfer(
      std::string_view transfer_id) override {
    return inner_->errors_for_transfer(transfer_id);
  }
  Result<void> record_transfer_event(std::string_view transfer_id, TransferKind direction,
                                     TransferEventType event_type, std::int64_t bytes_delta,
                                     std::optional<std::int64_t> duration_ms) override {
    return inner_->record_transfer_event(transfer_id, direction, event_type, bytes_delta,
                                         duration_ms);
  }
  Result<std::vector<PersistedTransfer>> transfers_in_range(StoreTimePoint from,
                                                            StoreTimePoint to) override {
    return inner_->transfers_in_range(from, to);
  }
  Result<std::vector<TransferEvent>> events_for_transfer(std::string_view transfer_id) override {
    return inner_->events_for_transfer(transfer_id);
  }
  Result<std::vector<DailyBandwidthRow>> daily_bandwidth(std::uint32_t days) override {
    return inner_->daily_bandwidth(days);
  }
  Result<void> save_watch_target(const WatchTarget& target) override {
    return inner_->save_watch_target(target);
  }
  Result<std::optional<WatchTarget>> load_watch_target(std::string_view id) override {
    return inner_->load_watch_target(id);
  }
  Result<std::vector<WatchTarget>> list_watch_targets() override {
    return inner_->list_watch_targets();
  }
  Result<void> delete_watch_target(std::string_view id) override {
    return inner_->delete_watch_target(id);
  }
  Result<void> upsert_sync_state(const SyncStateRow& row) override {
    return inner_->upsert_sync_state(row);
  }
  Result<void> bulk_upsert_sync_state(const std::vector<SyncStateRow>& rows) override {
    return inner_->bulk_upsert_sync_state(rows);
  }
  Result<std::vector<SyncStateRow>> list_sync_state(std::string_view watch_id) override {
    return inner_->list_sync_state(watch_id);
  }
  Result<void> delete_sync_state(std::string_view watch_id,
                                 std::string_view relative_path) override {
    return inner_->delete_sync_state(watch_id, relative_path);
  }
  Result<void> delete_sync_state_for_watch(std::string_view watch_id) override {
    return inner_->delete_sync_state_for_watch(watch_id);
  }
  Result<std::uint64_t> count_sync_state(std::string_view watch_id) override {
    return inner_->count_sync_state(watch_id);
  }
  Result<void> run_maintenance() override { return inner_->run_maintenance(); }
  Result<void> insert_sync_conflict(const SyncConflict& conflict) override {
    return inner_->insert_sync_conflict(conflict);
  }
  Result<std::vector<SyncConflict>> list_conflicts(
      const std::optional<std::string>& watch_id) override {
    return inner_->list_conflicts(watch_id);
  }
  Result<void> mark_conflict_resolved(std::string_view id) override {
    return inner_->mark_conflict_resolved(id);
  }
  Result<void> delete_conflicts_for_watch(std::string_view watch_id) override {
    return inner_->delete_conflicts_for_watch(watch_id);
  }
  Result<std::uint64_t> count_pending_conflicts(std::string_view watch_id) override {
    return inner_->count_pending_conflicts(watch_id);
  }

 private:
  std::shared_ptr<TransferStore> inner_;
};

}  // namespace lanternwick::state

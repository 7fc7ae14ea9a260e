#include "core/transfer/download_bookkeeping.h"

#include <limits>

#include "core/state/store_time.h"

namespace lanternwick::transfer {

std::string download_store_now(const TransferManager& manager) {
  return state::format_store_time(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(manager.clock().wall_now()));
}

Result<void> save_transferred_bytes(const TransferManager& manager, std::string_view transfer_id,
                                    std::uint64_t bytes) {
  auto loaded = manager.store().load_transfer(transfer_id);
  if (!loaded) return fail(std::move(loaded.error()));
  if (!*loaded) return {};
  state::PersistedTransfer row = std::move(**loaded);
  row.transferred_bytes = bytes;
  row.updated_at = download_store_now(manager);
  return manager.store().save_transfer(row);
}

Result<void> discard_stale_partial(const TransferManager& manager, std::string_view transfer_id) {
  auto loaded = manager.store().load_transfer(transfer_id);
  if (!loaded) return fail(std::move(loaded.error()));
  std::uint32_t attempt = 1;
  if (*loaded) {
    state::PersistedTransfer row = std::move(**loaded);
    attempt =
        row.attempts == std::numeric_limits<std::uint32_t>::max() ? row.attempts : row.attempts + 1;
    row.transferred_bytes = 0;
    row.updated_at = download_store_now(manager);
    row.error = std::string(kStaleResumeMessage);
    if (auto saved = manager.store().save_transfer(row); !saved) return saved;
  }
  state::TransferErrorRecord record;
  record.transfer_id = std::string(transfer_id);
  record.occurred_at = download_store_now(manager);
  record.attempt = attempt;
  record.http_status = 416;
  record.error_kind = "stale_resume";
  record.message = std::string(kStaleResumeMessage);
  return manager.store().record_transfer_error(record);
}

}  // namespace lanternwick::transfer

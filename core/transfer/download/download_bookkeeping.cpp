#include "core/transfer/download/download_bookkeeping.h"

#include "core/transfer/policy/clock_readings.h"

namespace lanternwick::transfer {

std::string download_store_now(const TransferManager& manager) {
  return store_time_now(manager.clock());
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

}  // namespace lanternwick::transfer

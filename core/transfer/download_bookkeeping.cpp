#include "core/transfer/download_bookkeeping.h"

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

}  // namespace lanternwick::transfer

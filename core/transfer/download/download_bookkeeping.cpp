/*
 * Stamps a download's byte count with the manager clock's time and hands both to the manager's
 * store in one call.
 */
#include "core/transfer/download/download_bookkeeping.h"

#include "core/transfer/policy/clock_readings.h"

namespace lanternwick::transfer {

std::string download_store_now(const TransferManager& manager) {
  return store_time_now(manager.clock());
}

Result<void> save_transferred_bytes(const TransferManager& manager, std::string_view transfer_id,
                                    std::uint64_t bytes) {
  auto saved = manager.store().save_transfer_progress(transfer_id, bytes,
                                                      download_store_now(manager));
  // Only the store's error is passed on, moved rather than copied; whatever a successful save
  // answers is dropped.
  if (!saved) return fail(std::move(saved.error()));
  return {};
}

}  // namespace lanternwick::transfer

/*
 * Pairs a transfer's byte count with the manager clock's wall time as text and passes both to the
 * store, handing a store failure back to the caller as it came.
 */
#include "core/transfer/download_bookkeeping.h"

#include "core/state/store_time.h"

namespace lanternwick::transfer {

std::string download_store_now(const TransferManager& manager) {
  // The formatter gets nanoseconds whatever tick the clock itself uses.
  return state::format_store_time(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(manager.clock().wall_now()));
}

Result<void> save_transferred_bytes(const TransferManager& manager, std::string_view transfer_id,
                                    std::uint64_t bytes) {
  auto saved = manager.store().save_transfer_progress(transfer_id, bytes,
                                                      download_store_now(manager));
  if (!saved) return fail(std::move(saved.error()));
  return {};
}

}  // namespace lanternwick::transfer

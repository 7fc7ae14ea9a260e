#pragma once
// The store write the download data paths share: the stored progress of a transfer. A few store
// calls, made on the calling (job or background) thread; no lock of its own.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/transfer/queue/transfer_manager.h"

namespace lanternwick::transfer {

// The manager clock's wall time as store time text.
std::string download_store_now(const TransferManager& manager);

// Loads the row and, when there is one, saves it with transferredBytes = `bytes` and updatedAt =
// now, every other field as loaded. The first store failure is returned; no row: nothing.
Result<void> save_transferred_bytes(const TransferManager& manager, std::string_view transfer_id,
                                    std::uint64_t bytes);

}  // namespace lanternwick::transfer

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

// Sets the row's transferredBytes to `bytes` and its updatedAt to now, nothing else: a state
// written beside the checkpoint (a pause, a failure) stays. A completed or cancelled row, or no
// row, is left alone. The store failure is returned.
Result<void> save_transferred_bytes(const TransferManager& manager, std::string_view transfer_id,
                                    std::uint64_t bytes);

}  // namespace lanternwick::transfer

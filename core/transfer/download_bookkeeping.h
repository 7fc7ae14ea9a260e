#pragma once
// The store writes the download data paths share: the stored progress of a transfer and the
// bookkeeping of a resume the server refused. Each is a few store calls, made on the calling
// (job or background) thread; none holds a lock of its own.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/transfer/transfer_manager.h"

namespace lanternwick::transfer {

inline constexpr std::string_view kStaleResumeMessage =
    "stale partial download discarded; restarting from zero";

// The manager clock's wall time as store time text.
std::string download_store_now(const TransferManager& manager);

// Loads the row and, when there is one, saves it with transferredBytes = `bytes` and updatedAt =
// now, every other field as loaded. The first store failure is returned; no row: nothing.
Result<void> save_transferred_bytes(const TransferManager& manager, std::string_view transfer_id,
                                    std::uint64_t bytes);

// The bookkeeping of a resume the server refused (416, or the whole file in answer to a range):
// on the row (when there is one) transferredBytes = 0, updatedAt = now, error = "stale partial
// download discarded; restarting from zero", attempts and state unchanged; then the error record
// "stale_resume" with status 416 and attempt = stored attempts + 1 (1 without a row). The first
// store failure is returned. The files are the caller's.
Result<void> discard_stale_partial(const TransferManager& manager, std::string_view transfer_id);

}  // namespace lanternwick::transfer

#pragma once
// The cleanup vocabulary of a download's part file: why a part file is removed, and the error
// kinds and texts its removals leave in the transfer's error records. The operations themselves
// are TransferManager members (remove_download_partial, record_partial_cleanup,
// finish_download_partial, remove_partial_after_cancel, discard_stale_partial) implemented in
// transfer_manager_partials.cpp.
//
// A part file outlives failed attempts and failed jobs, so that a retry resumes it. It is removed
// when the transfer is cancelled, when its job ends with an error that makes the bytes
// untrustworthy or unable to grow (invalid_input, disk_full, checksum_mismatch), when the user
// clears the transfer, when retention drops it, and by the commit that moves it into place. Its
// range-resume manifest and that manifest's temporary file go with it.

#include <string_view>

namespace lanternwick::transfer {

enum class PartialCleanupReason { Cancelled, InvalidPartial, ClearCompleted, Retention };

// "cancelled", "invalid_partial", "clear_completed", "retention": the text carried in log fields
// and error records.
std::string_view partial_cleanup_reason_text(PartialCleanupReason reason) noexcept;

// Error-record kinds written by the part-file cleanup.
inline constexpr std::string_view kPartCleanupKind = "part_cleanup";
inline constexpr std::string_view kPartCleanupFailedKind = "part_cleanup_failed";
inline constexpr std::string_view kStaleResumeKind = "stale_resume";

// The transfer's error after a resume the server refused, and the stale_resume record's message.
inline constexpr std::string_view kStalePartialDiscarded =
    "stale partial download discarded; restarting from zero";
// The status a stale_resume record carries, whichever refusal (416, or 200 with the whole file)
// caused it.
inline constexpr unsigned kStaleResumeHttpStatus = 416;

}  // namespace lanternwick::transfer

#pragma once
// The checks an upload job makes on its transfer row, on the initialisation reply and on the
// status of a resumed session, each with the fate of the session on the service when it refuses.
//
// A refusal marked `release` means the job deletes the session on the service before it fails
// (the session can never be used); otherwise the session is kept for a later attempt or retry.
// Every error here is final for the retry policy. The plan itself is checked by
// validate_r2_part_plan (core/transfer/upload_plan.h), whose refusals always release.
//
// Pure functions; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/api/records/upload.h"
#include "core/error/error.h"
#include "core/state/records.h"
#include "core/transfer/upload/put/upload_plan.h"

namespace lanternwick::transfer {

struct SessionRefusal {
  CoreError error;
  bool release = false;  // delete the session on the service before failing
};

using SessionCheck = std::expected<void, SessionRefusal>;

// A row that names a session but has no source fingerprint was queued by an older build and
// cannot safely resume (released): invalid_input "This upload was started by an older Lanternwick
// build without a source fingerprint. Queue the file again to avoid mixing multipart data".
SessionCheck check_row_fingerprint(const state::PersistedTransfer& row);

// The initialisation reply's fileSize against the file's `total_bytes`: a text that is not a
// number fails with parse_numeric_string's error (kept); another number fails with invalid_input
// "direct R2 upload plan size changed from {total} to {reply size}" (released).
SessionCheck check_init_reply_size(const api::UploadInitResponse& reply, std::uint64_t total_bytes);

// The initialisation reply's storageBackend, absent or R2 (released): invalid_input
// "Lanternwick requires direct R2 uploads, but this room uses '{backend}'. Switch the room to R2
// and queue the upload again".
SessionCheck check_init_reply_backend(const api::UploadInitResponse& reply);

// A resumed session's status, in this order, all kept: state "upload status returned a different
// upload id"; parse_numeric_string's error for fileSize; state "upload status size changed from
// {total} to {status size}".
SessionCheck check_status_reply(const api::UploadStatusResponse& status, std::string_view upload_id,
                                std::uint64_t total_bytes);

// A status still uploading whose storageBackend names another backend (released): invalid_input
// "Lanternwick requires direct R2 uploads, but this session uses '{backend}'. Switch the room to
// R2 and queue the upload again".
SessionCheck check_status_backend(const api::UploadStatusResponse& status);

// The part count the transfer completes with: the status plan's partCount when it carries a
// plan, else totalChunks; 0 becomes 1.
std::uint32_t status_chunk_count(const api::UploadStatusResponse& status) noexcept;

// The state error for a session the service ended: its errorMessage when present, else "upload
// failed on the server" (Failed) or "upload was cancelled on the server" (Cancelled). Only for
// those two classes.
CoreError remote_end_error(RemoteUploadStatus status,
                           const std::optional<std::string>& error_message);

}  // namespace lanternwick::transfer

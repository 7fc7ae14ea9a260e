#pragma once
// The end of a direct upload: the completion request with the object's CRC-32, the wait until the
// service has finalised the upload, and the final bookkeeping.
//
// complete_direct_upload (after the completion preparation, the sampler reporting Finalizing):
//   1. the completion request (complete_multipart_cancellable with the cleaned parts, or
//      complete_single_cancellable); a failure aborts the sampler and ends the upload with it, the
//      session kept (a retryable one is retried by the attempt loop, which then resumes from the
//      status);
//   2. the sampler stopped and joined, so no Running or Finalizing record of it follows Completed;
//   3. the reply must name this upload: state "upload completion returned a different upload id";
//   4. await_upload_finalization with the reply's status and message;
//   5. finish_direct_upload.
//
// await_upload_finalization: Complete succeeds; Failed fails with the last message, else "upload
// finalization failed on the server"; Cancelled with the last message, else "upload was cancelled
// during finalization" (all state errors); Uploading or Finalizing: after more than 172799 whole
// seconds since the wait began (on the manager's clock) state "upload finalization did not finish
// before the session deadline"; else check_cancelled, one Finalizing record (bytes = total = size,
// chunks = chunks), the 2 s poll, a cancellable status request whose id and size must match
// (check_status_reply's texts), and the class of its word with its errorMessage as the last
// message. No failure of the wait releases the session.
//
// finish_direct_upload: check_cancelled (a cancellation here deletes the session: the object is
// complete but the user asked to stop); info "direct upload complete"; stored completed; then, only
// when the row reads back completed, a "completed" event of the bytes sent in this run with the
// run's elapsed time and a Completed record with this run's average speed; otherwise "transfer
// cancelled".
//
// All on the upload job's thread.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/transfer/queue/transfer_manager.h"
#include "core/transfer/upload/put/upload_direct_run.h"

namespace lanternwick::transfer {

// Just under 48 hours: the service's session outlives no wait longer than this.
inline constexpr std::uint64_t kFinalizationDeadlineSeconds = 172799;

Result<void> await_upload_finalization(const TransferManager& manager, std::string_view transfer_id,
                                       std::string_view upload_id, std::string_view status,
                                       std::optional<std::string> message, std::uint64_t size,
                                       std::uint32_t chunks, std::stop_token stop = {});

Result<void> finish_direct_upload(DirectUploadRun& run);

// The completion of a sent object (steps 1 to 5 above), `crc32` the whole object's CRC text.
Result<void> complete_direct_upload(DirectUploadRun& run, const std::string& crc32);

// The texts of a session the service ended, for the attempt driver: the message when present,
// else "upload failed on the server" / "upload was cancelled on the server".
std::string upload_failed_on_server_error(const std::optional<std::string>& message);
std::string upload_cancelled_on_server_error(const std::optional<std::string>& message);

}  // namespace lanternwick::transfer

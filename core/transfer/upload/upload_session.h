#pragma once
// The upload session of one job: opening it on the service (or taking the one the row names) and
// one attempt on it.
//
// open_upload_session:
//   1. POST uploads/init with the UploadInitRequest body, under run_with_retries (up to 8 tries,
//      the guards before each). The request is not dropped by a cancellation: a session the
//      service opens meanwhile is deleted by step 3 instead of being left behind (a shutdown does
//      drop it);
//   2. the reply's fileSize: not a number, parse_numeric_string's error (session kept); another
//      size, "direct R2 upload plan size changed from {size} to {reply size}" (released);
//   3. cancelled now: DELETE (outcome ignored), stored cancelled, "transfer cancelled";
//   4. a storageBackend other than R2: released, the room message;
//   5. the plan (validate_r2_part_plan; released on refusal) and its strategy word;
//   6. the row records remoteId, transferStrategy, storageBackend "r2" (state untouched); a
//      missing row (not_found) or a failed save deletes the session;
//   7. cancelled now: as step 3.
//
// run_upload_session_attempt: check_cancelled; the source verified (its descriptor is what the
// direct upload reads); stored running; a "started" event; when resuming, the status (cancellable)
// with its id and size checks, then by its class: Complete completes the transfer, Finalizing
// waits for finalization and completes, Failed and Cancelled fail with the service's message or
// the fixed texts, Uploading goes on with the status' plan (or the session's) after refusing a
// non-R2 backend (released); the plan checked again (released on refusal); the strategy stored;
// upload_direct.
//
// All on the upload job's thread; `stop` is the job's token.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "core/api/records/upload.h"
#include "core/error/error.h"
#include "core/state/records.h"
#include "core/transfer/queue/transfer_manager.h"

namespace lanternwick::transfer {

struct UploadSession {
  std::string upload_id;
  // The initialisation reply's plan, accepted; absent for a session taken from the row.
  std::optional<api::DirectUploadInfo> plan;
  bool resumed = false;  // the id came from the row's remoteId
};

// The body of uploads/init: {"chunkSize": null, "fileName", "fileSize" (decimal digits, a string),
// "folderPath" (null without a folder), "planRequestId" (the transfer id), "roomId",
// "supportsDirectUpload": true}. The client writes object keys in ascending byte order, which is
// the order listed.
nlohmann::json upload_init_body(const state::PersistedTransfer& row,
                                const std::optional<std::string>& folder);

Result<UploadSession> open_upload_session(const TransferManager& manager,
                                          const state::PersistedTransfer& row,
                                          const std::optional<std::string>& folder,
                                          std::stop_token stop = {});

Result<void> run_upload_session_attempt(const TransferManager& manager,
                                        const state::PersistedTransfer& row,
                                        const UploadSession& session, bool resume,
                                        std::stop_token stop = {});

}  // namespace lanternwick::transfer

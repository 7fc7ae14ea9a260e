#pragma once
// The upload job's requests to the service that must give way to a cancellation, and the release
// of a session the client refuses.
//
// The cancellable requests run on the job's thread raced against the control-plane tick (100 ms):
// every tick runs check_cancelled, and when it fails (the transfer was cancelled, and is now stored
// cancelled, or the controls cannot be read) the request is dropped unfinished and that failure is
// the outcome. The same request keeps running across ticks. A stop of the job's token (the
// cancellation wakes it at once) also drops the request; the outcome is then stopped_job_error's:
// "transfer cancelled" for a cancelled transfer, "transfer scheduler closed" on shutdown.
//
// Upload ids are not secrets and may be logged; nothing here logs a signed URL or a plan.

#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/api/client.h"
#include "core/api/records/upload.h"
#include "core/error/error.h"
#include "core/transfer/queue/transfer_manager.h"

namespace lanternwick::transfer {

// A token for the requests that must still reach the service once the transfer is cancelled (the
// DELETE that releases its session, the initialisation whose session the cancellation then
// deletes): requested when `job` stops while the transfer's control is not cancelled (the manager
// shutting down, or the controls unreadable), never by the cancellation itself. One thread.
class CleanupStop {
 public:
  CleanupStop(const TransferManager& manager, std::string transfer_id, std::stop_token job);
  CleanupStop(const CleanupStop&) = delete;
  CleanupStop& operator=(const CleanupStop&) = delete;
  std::stop_token token() const { return source_.get_token(); }

 private:
  std::stop_source source_;
  std::stop_callback<std::function<void()>> link_;
};

// DELETE uploads/{upload id} for a session the client refuses; the reply is dropped unread. A
// failure is logged (warn "failed to release rejected upload session" {upload_id, reason, error},
// both as display texts) and dropped: the caller always goes on to fail with `reason`.
void release_rejected_upload(const api::ApiClient& client, std::string_view upload_id,
                             const CoreError& reason, std::stop_token stop = {});

// DELETE uploads/{upload id} after a cancellation; its outcome is dropped without a log line.
void release_cancelled_upload(const TransferManager& manager, std::string_view transfer_id,
                              std::string_view upload_id, std::stop_token job);

// GET uploads/{upload id}/status, cancellable as above.
Result<api::UploadStatusResponse> fetch_upload_status_cancellable(const TransferManager& manager,
                                                                  std::string_view transfer_id,
                                                                  std::string_view upload_id,
                                                                  std::stop_token stop = {});

// POST uploads/{upload id}/complete {"crc32"} for a single PUT, cancellable as above.
Result<api::UploadCompleteResponse> complete_single_cancellable(const TransferManager& manager,
                                                                std::string_view transfer_id,
                                                                std::string_view upload_id,
                                                                const std::string& crc32,
                                                                std::stop_token stop = {});

// POST uploads/{upload id}/complete {"crc32", "parts"} for a multipart upload: `parts` in ascending
// part order, each {"etag", "partNumber"}; cancellable as above.
Result<api::UploadCompleteResponse> complete_multipart_cancellable(
    const TransferManager& manager, std::string_view transfer_id, std::string_view upload_id,
    std::span<const api::CompletedUploadPart> parts, const std::string& crc32,
    std::stop_token stop = {});

}  // namespace lanternwick::transfer

#pragma once
// upload_direct: one local file to the S3-compatible object storage a validated direct-upload
// plan names, then the completion and finalization. Called once per session attempt.
//
// Preparation (both modes):
//   1. the plan's provider must be "r2" in any ASCII case: state "unsupported direct upload
//      provider: {provider}";
//   2. a status whose word is exactly "complete" (any case): complete_transfer with the plan's part
//      count, nothing sent, no sampler;
//   3. the held parts: the status plan's completedParts when there is one, else the plan's,
//      cleaned (sort_dedup_parts);
//   4. uploaded_start: multipart, the layout lengths of the held parts (the layout's first error);
//      single PUT, the status' uploadedBytes capped at the file size, else 0;
//   5. multipart: the CRC-32 of each held part read again from the checked descriptor, 4 MiB at a
//      time behind the pause checkpoint;
//   6. transferredBytes = uploaded_start on the row (when there is one);
//   7. workers: multipart, the tuning's range_workers (0 gives 4, at most 24); single PUT, 1;
//   8. the limit for the log: the control's own, else the settings' upload limit, else 0;
//   9. both counters at uploaded_start, the start instant, info "upload mode selected";
//  10. the progress sampler started;
//  11. the mode's branch: single_put_path, upload_multipart, or for another mode the sampler joined
//      and state "unsupported direct upload mode: {mode}".
// Completion preparation (both modes): the descriptor rechecked and the source verified again at
// its path (a failure joins the sampler, releases the session, fails); check_cancelled (a failure
// joins the sampler, deletes the session, fails); the sampler set to Finalizing and one Finalizing
// record; the object's CRC (multipart: check_part_crcs); then complete_direct_upload.
//
// On success the transfer is stored completed. The sampler never outlives the call. On the upload
// job's thread; `stop` is the job's token.

#include <stop_token>

#include "core/error/error.h"
#include "core/transfer/queue/transfer_manager.h"
#include "core/transfer/upload/put/upload_direct_run.h"

namespace lanternwick::transfer {

Result<void> upload_direct(const TransferManager& manager, DirectUploadRequest request,
                           std::stop_token stop = {});

}  // namespace lanternwick::transfer

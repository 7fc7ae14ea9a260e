#pragma once
// This folder's top (core/transfer) stands above the queue and the pipelines: the manager members
// that start a pipeline (transfer_manager_downloads.cpp, transfer_manager_uploads.cpp,
// transfer_manager_retry.cpp), the retry rules they follow, and start-up recovery.
//
// Transfer retry: a transfer that has given up (failed, or paused while the service's circuit was
// open) goes back into the queue with a fresh default control and a new job.
//
// TransferManager::retry_transfer (transfer_manager_retry.cpp), both directions:
//   1. the requeued row: a copy of the given one with state queued, no error, attempts 0, no
//      lastRetryAt, updatedAt now; an upload with a remoteId but no storageBackend gets "r2";
//   2. one queue slot (the queue-full error of reserve_queue_slots is returned as it is);
//   3. the live-job check: under the live-job registry's lock, a transfer that still has a live
//      job (waiting in the circuit guard, or finishing its clean-up) answers false, its slot given
//      back; otherwise the retry itself enters the registry for the transfer, so a second retry
//      racing this one answers false too, until the new job has taken its place;
//   download only: 4. the remoteId is the download id (state "cannot retry download without
//      download_id" when absent); 5. GET downloads/{id}/manifest; 6. the file's entry
//      (find_legacy_manifest_entry), whose mediaId the requeued row takes;
//   7. TransferStore::claim_transfer_retry: no row changed answers false;
//   8. updatedAt now again, and the requeued row saved;
//   9. the default control; a failure saves the given row back (error = the control error's
//      display text, updatedAt now) and returns the control error (or that save's error);
//  10. the job: an upload with resolve_destination_folder of the row's folderPath and jobId, a
//      download with the entry, the row's localPath and totalBytes; the slot goes with it;
//  11. a cancellation that reached the transfer while the retry held its place (and so may have
//      been overwritten by the fresh control) is applied again: control cancelled, jobs woken.
// Nothing is stored before step 7, so every earlier failure leaves the row as it was. Every way
// out but step 10 gives the slot back.
//
// Thread: the caller's (a command's). Blocks on the store and, for a download, on one service
// request (up to the client's control-plane limit); holds no lock between steps.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "core/api/records/download_plan.h"
#include "core/error/error.h"
#include "core/state/records.h"
#include "core/state/store.h"
#include "core/transfer/download/download_planning.h"
#include "core/transfer/queue/queue_slots.h"
#include "core/transfer/queue/transfer_manager.h"

namespace lanternwick::transfer {

inline constexpr std::string_view kRetryWithoutDownloadId =
    "cannot retry download without download_id";

// Starts one upload job; TransferManager::spawn_upload_job unless a test replaces it.
using UploadJobStarter = std::function<void(const TransferManager&, state::PersistedTransfer,
                                            std::optional<std::string>, QueueSlotPermit)>;

// Test seams of a retry: who starts the new job, and a stop for the plan request.
struct RetryHooks {
  UploadJobStarter start_upload;      // spawn_upload_job when empty
  DownloadJobStarter start_download;  // spawn_download_job when empty
  std::stop_token stop;               // ends the plan request early
};

// Failed; or paused with an error equal to "circuit open" ignoring ASCII case (those 12
// characters, nothing trimmed). The store's claim takes the same rows.
bool is_retry_candidate(const state::PersistedTransfer& transfer);

// The plan entry of a retried download.
//   A media id that is not blank (trimmed of Unicode White_Space): the first file with that
//   trimmed id; state "download manifest entry missing for media id {id}" when none; its
//   sizeBytes through parse_numeric_string (its error returned); state "download size changed
//   from {expected} to {size} for media id {id}" when it differs.
//   Otherwise (a legacy row): the files whose fileName equals `file_name` exactly and whose
//   sizeBytes (a parse error returned at once) equals `expected_bytes`: exactly one is the entry;
//   none: state "download manifest entry missing for legacy transfer '{name}' ({bytes} bytes)";
//   several: state "legacy download transfer '{name}' is ambiguous; queue it again to restore
//   its media identity".
Result<api::DownloadManifestFile> find_legacy_manifest_entry(
    std::span<const api::DownloadManifestFile> files, const std::optional<std::string>& media_id,
    std::string_view file_name, std::uint64_t expected_bytes);

// A present folder as it is (even empty); otherwise the folderPath of the job `job_id` names. No
// job id, no such job, a job without a folder or a failed read (its error dropped): none.
std::optional<std::string> resolve_destination_folder(const std::optional<std::string>& folder,
                                                      const std::optional<std::string>& job_id,
                                                      state::TransferStore& store);

}  // namespace lanternwick::transfer

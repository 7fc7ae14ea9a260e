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
//      download_id" when absent); 5. the batch's plan, GET downloads/{id}/manifest, asked for once
//      per retry run (RetryPlans; a single retry is a run of its own); 6. the file's entry
//      (find_legacy_manifest_entry), whose mediaId the requeued row takes;
//   7. updatedAt now again, the default control installed (install_control, queued_start.h),
//      then the claim with the save of the requeued row as one step
//      (TransferStore::claim_transfer_retries): a row it does not claim answers false, and its
//      control gives way to the one it replaced (withdraw_control);
//   8. a cancellation that reached the transfer while the retry held its place (and so may have
//      been overwritten by the fresh control) is applied again (control cancelled); then
//      may_start_job: the control is never replaced here, so a pause since the claim stands; a
//      poisoned lock saves the given row back (error = its display text, updatedAt now) and is
//      the error (or that save's error); a cancelled row gets no job (the answer is still true);
//   9. the job: an upload with resolve_destination_folder of the row's folderPath and jobId, a
//      download with the entry, the row's localPath and totalBytes; the slot goes with it;
//  10. a cancellation that reached the place after step 8 is applied again: control cancelled,
//      jobs woken.
// A start (steps 8-10) that throws fails each claimed transfer of the run not yet handed to its
// job with panic_error, so that none is left queued without one. Nothing is stored before step
// 7, so every earlier failure leaves the row as it was, except in retry_all: there a retry that
// fails (at any step) leaves its row failed with the retry's error as its error text and a new
// entry of its error history {the row's attempts (1 at least), the error's HTTP status, kind name
// and display text}, written while the retry holds the transfer's place. Every way out but step 9
// gives the slot back.
//
// TransferManager::retry_all takes its transfers in runs (kFirstRetryRun, then half as long again
// each time up to kRetryRunRows): the live-job checks (step 3) of the whole run under one hold of
// the registry's lock, then the other steps up to 6 for each transfer of the run in order, then one
// claim for all of them (one transaction), then steps 8-10 for each claimed one; a database failure
// of that claim is the outcome of every transfer of the run that reached it. Runs go through three
// stages: a helper thread checks run k+1 (steps 1-6) while the caller's thread claims run k and
// another helper starts run k-1 (steps 8-10); with no thread to be had, a stage runs on the
// caller's. Runs are claimed one at a time and in order, each once it is checked, and start one at
// a time and in order, each once it is claimed; the last has started when retry_all answers.
//
// Thread: the caller's (a command's), and for retry_all those helpers: the starting one calls the
// hooks' start_upload and start_download. Blocks on the store and, for the first download of a
// batch in a run, on one service request (up to the client's control-plane limit); holds no lock
// between steps.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/api/records/download_plan.h"
#include "core/error/error.h"
#include "core/state/records.h"
#include "core/state/store.h"
#include "core/transfer/download/download_planning.h"
#include "core/transfer/queue/queue_slots.h"
#include "core/transfer/queue/transfer_manager.h"

namespace lanternwick::transfer {

// Transfers retried per claim (one transaction) in TransferManager::retry_all at most: long enough
// to make the commits few, short enough that the store's lock is never held for long.
inline constexpr std::size_t kRetryRunRows = 500;
// retry_all's first run is this long, each run after it half as long again as the one before (up
// to kRetryRunRows): the claims, the longest of the three stages, begin soon after the plan is in,
// and checking the next run takes no longer than claiming this one.
inline constexpr std::size_t kFirstRetryRun = 250;

inline constexpr std::string_view kRetryWithoutDownloadId =
    "cannot retry download without download_id";

// Starts one upload job; TransferManager::spawn_upload_job unless a test replaces it.
using UploadJobStarter = std::function<void(const TransferManager&, state::PersistedTransfer,
                                            std::optional<std::string>, QueueSlotPermit)>;

class RetryPlans;

// What a retry takes besides the row: who starts the new job and a stop for the plan request
// (test seams), and the plans of the run it belongs to.
struct RetryHooks {
  UploadJobStarter start_upload;      // spawn_upload_job when empty
  DownloadJobStarter start_download;  // spawn_download_job when empty
  std::stop_token stop;               // ends the plan request early
  // The run's plans; none: the retry is a run of its own. retry_all gives every retry of its run
  // the same ones.
  RetryPlans* plans = nullptr;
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

// The download plans of one retry run, by download id. Each id's plan is asked for once, by the
// first of its transfers that the run retries; the run's later files of that batch take their
// entries from the same answer (find_legacy_manifest_entry, through an index of the media ids, so
// a 10,000-file plan is not searched end to end per file). A failed request is kept too: the other
// files of the batch fail with that error instead of asking again, one after another. Only a
// request that ended because its own transfer was cancelled meanwhile is not kept; the next file
// asks again.
//
// One thread at a time (retry_all's runs are checked one after another, on the caller's thread or a
// helper): no lock. Holds the plans (signed URLs included) until it goes.
class RetryPlans {
 public:
  using Fetch = std::function<Result<api::DownloadManifestResponse>()>;

  // The entry of a retried download from its batch's plan: the kept plan of `download_id`, or
  // `fetch` asked now; then the entry as find_legacy_manifest_entry finds it. `cancelled` tells,
  // after a failed fetch, whether the transfer's own cancellation ended it.
  Result<api::DownloadManifestFile> entry(std::string_view download_id, const Fetch& fetch,
                                          const std::function<bool()>& cancelled,
                                          const std::optional<std::string>& media_id,
                                          std::string_view file_name,
                                          std::uint64_t expected_bytes);

  // Plan requests this run has made.
  std::size_t requests() const noexcept { return requests_; }

 private:
  struct Plan {
    Result<api::DownloadManifestResponse> answer;
    std::unordered_map<std::string, std::size_t> first_by_media_id;  // position in answer->files
  };
  std::unordered_map<std::string, Plan> plans_;
  std::size_t requests_ = 0;
};

// A present folder as it is (even empty); otherwise the folderPath of the job `job_id` names. No
// job id, no such job, a job without a folder or a failed read (its error dropped): none.
std::optional<std::string> resolve_destination_folder(const std::optional<std::string>& folder,
                                                      const std::optional<std::string>& job_id,
                                                      state::TransferStore& store);

}  // namespace lanternwick::transfer

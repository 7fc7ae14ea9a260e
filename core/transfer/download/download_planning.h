#pragma once
// Download batch planning: a user's choice of media in a room becomes one transfer job and one
// queued download per file, each started as a download job.
//
// enqueue_download_batch (behind TransferManager::enqueue_downloads):
//   without the planning lock: the batch limit (10,000 ids) and the clean-up of the ids (trimmed,
//   blanks and repeats dropped, first order kept); one queue slot per id, all or nothing; the
//   destination folder; the service's plan (POST downloads/create {roomId, mediaIds}); the
//   plan's size against its fileCount and the batch limit;
//   under the planning lock, one batch at a time: every stored transfer is listed once; each file
//   is checked (a requested media id, once; a transfer URL; a safe relative path; no unfinished
//   download owning the target, letter case ignored; no other file of the plan claiming the same
//   relative part, letter case ignored; no link, file or existing entry on the way); every
//   requested id must be covered; the bytes still to come on that disk plus the batch must fit
//   (check_free_space); then the job row, and per file its folder, its control (installed before
//   the row's save lists it, install_control of queued_start.h), its queued row and, as
//   may_start_job allows (not when the row was cancelled since its save), its download job, in
//   the plan's order.
//
// A batch refused before the job row is written leaves nothing behind: no row, no reserved slot,
// and the destination folder only if it existed already (the folders this batch created for it
// are removed again while empty). A failure while the rows are written (a folder, a save, a
// control) keeps what was written so far: the job row and the earlier files, whose jobs run.
//
// The service's texts never leave the destination: see download_paths.h.
//
// Thread: the caller's (a command's). It blocks on the service request, on the planning lock and
// on local metadata calls; `stop` ends the request and the lock wait early.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/records/download_plan.h"
#include "core/error/error.h"
#include "core/fs/file_ops.h"
#include "core/state/records.h"
#include "core/transfer/download/download_job.h"
#include "core/transfer/queue/queue_slots.h"
#include "core/transfer/queue/transfer_control.h"
#include "core/transfer/queue/transfer_manager.h"

namespace lanternwick::transfer {

// Most media ids of one batch, and most files of one plan.
inline constexpr std::size_t kDownloadBatchLimit = 10000;

// The transfer strategy words of a download row.
inline constexpr std::string_view kStrategyDirectR2 = "direct_r2_download";
inline constexpr std::string_view kStrategyR2OriginProxy = "r2_origin_proxy";
inline constexpr std::string_view kStrategyDirectBunny = "direct_bunny_download";
inline constexpr std::string_view kStrategyServerOrigin = "server_origin_download";
// The service's own stream path: an R2 file served through it is proxied by the service.
inline constexpr std::string_view kServiceStreamPath = "/api/desktop-transfer/v1/stream/";

// The answer: the new job's id and the new transfers' ids, in the order of the plan's files.
// The commands send it as {"jobId", "transferIds"}.
struct EnqueueDownloadResult {
  std::string job_id;
  std::vector<std::string> transfer_ids;

  friend bool operator==(const EnqueueDownloadResult&, const EnqueueDownloadResult&) = default;
};

struct DownloadBatch {
  std::string room_id;                 // sent and stored as given
  std::vector<std::string> media_ids;  // as the caller received them
  std::filesystem::path destination;   // the folder the files go under
  std::optional<std::string> label;    // the job's label; see download_job_label
  // Copied into every new transfer's control (only its bandwidth limit; never paused or
  // cancelled).
  TransferControl initial_control;
};

// Starts one file's download job; spawn_download_job unless a test replaces it.
using DownloadJobStarter =
    std::function<void(const TransferManager&, DownloadJob, QueueSlotPermit)>;

struct DownloadPlanningHooks {
  fs::FileOps* file_ops = nullptr;  // free-space reads, folder syncs; default_file_ops() if null
  DownloadJobStarter start_job;     // spawn_download_job when empty
  std::stop_token stop;             // ends the service request and the planning-lock wait
};

// The whole planning run (see the top of this file). Errors: the texts listed in the header
// comment of each step's helper, and
//   invalid_input "a single download batch is limited to 10000 files"   more than 10000 ids given
//   invalid_input "media_ids is required"                     no id left after the clean-up
//   the queue-full error of reserve_queue_slots, unchanged (nothing else happens)
//   io "create destination failed for '{}': {}"
//   the service's errors, unchanged
//   invalid_input "download manifest is empty" / "download manifest exceeds the 10000-file batch
//   limit"; state "download manifest count mismatch: declared {}, received {}"
//   state "download planning cancelled"                       `stop` while waiting for the lock
//   store failures, unchanged
//   state "download manifest contains an unexpected or duplicate media id"
//   the URL's invalid_input error of validate_transfer_url, unchanged
//   the path errors of validate_manifest_relative_path and inspect_download_target
//   invalid_input "another transfer already owns '{}'"        an unfinished download's target
//   state "download path escaped its destination"
//   invalid_input "download manifest maps more than one file to '{}'"
//   the errors of parse_numeric_string on sizeBytes
//   invalid_input "download batch size overflow" / "outstanding download size overflow" /
//   "download reservation overflow"
//   state "download manifest returned {} of {} requested files"
//   the errors of check_free_space
//   io "create download folder failed for '{}': {}"; the controls-lock error of install_control
//   (nothing of that file stored) or of may_start_job (its row failed)
Result<EnqueueDownloadResult> enqueue_download_batch(const TransferManager& manager,
                                                     DownloadBatch batch,
                                                     const DownloadPlanningHooks& hooks = {});

// The media ids trimmed of Unicode White_Space, blanks dropped, and every id equal to an earlier
// one dropped (exact comparison), in the order of first appearance.
std::vector<std::string> clean_media_ids(std::span<const std::string> media_ids);

// provider "r2" (ASCII case ignored): "r2_origin_proxy" when the URL's path begins with the
// service's stream path (or, failing a parse, its text contains it), else "direct_r2_download";
// provider "bunny": "direct_bunny_download"; any other or no provider: "direct_bunny_download"
// when the source is "bunny", else "server_origin_download".
std::string_view select_download_strategy(const api::DownloadManifestFile& file);

// The label trimmed when it is not blank; else the file's name when there is exactly one; else
// "{n} files".
std::string download_job_label(const std::optional<std::string>& label,
                               std::span<const api::DownloadManifestFile> files);

// The bytes still to come of every stored download that is neither completed nor cancelled and
// whose localPath lies under `destination` (component by component): totalBytes minus
// transferredBytes, 0 when more were transferred. invalid_input "outstanding download size
// overflow" when the sum exceeds 64 bits.
Result<std::uint64_t> sum_outstanding_download_bytes(
    std::span<const state::PersistedTransfer> transfers, const std::filesystem::path& destination);

}  // namespace lanternwick::transfer

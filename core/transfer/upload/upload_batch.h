#pragma once
// Queueing many local files for upload under one job the caller already made: queue_upload's
// steps for each file (upload_enqueue.h), with the rows saved together instead of one commit each.
//
// queue_upload_batch(manager, job, files), the outcomes one per file in the order given:
//   1. each file, with no lock held: prepare_upload (below); a refusal is the file's outcome;
//   2. the files that passed, in runs of up to kUploadBatchRows in order, each run under the
//      manager's job_rows_lock only: the job row looked up and, when a prune of empty jobs took
//      it while it had no transfer, saved again as it was (either store failure is the outcome
//      of every file of the run); then the run's rows saved in one transaction
//      (TransferStore::save_transfers): a row refused is that file's outcome, a database failure
//      the outcome of every file of the run; nothing of a failed run is stored;
//   3. each saved file, once its run is saved and the lock released: a default control (its
//      poisoned-lock error the file's outcome; the saved row stays queued) and its upload job,
//      which takes the file's slot. A run is started on a helper thread while the caller's
//      thread checks and saves the next one; runs start one at a time and in order, and the
//      last has started when the outcomes are answered (with no thread to be had, the caller's
//      thread starts each run itself).
// A refused file gives its slot back at once. Files are checked one by one, so a refusal never
// holds the lock that "clear finished" needs; the lock is held across one run's two store calls.
//
// Blocking (metadata reads, store calls): call from a thread that may wait, never a job's thread.

#include <cstddef>
#include <string>
#include <vector>

#include "core/error/error.h"
#include "core/state/records.h"
#include "core/transfer/queue/queue_slots.h"
#include "core/transfer/queue/transfer_manager.h"
#include "core/transfer/upload/upload_enqueue.h"

namespace lanternwick::transfer {

// Rows saved per transaction: long enough to make the commits few (each rewrites the pages of
// the id index its random keys touched, and the log those rewrites fill sets off checkpoints),
// short enough that the store and the job-rows lock are held for milliseconds, not a whole batch.
inline constexpr std::size_t kUploadBatchRows = 2000;

// A file that passed its checks: its queued row (not yet saved) and its queue slot.
struct PreparedUpload {
  state::PersistedTransfer row;
  QueueSlotPermit slot;
};

// queue_upload's steps for one file of `job`, except the job's lookup and the save, in this
// order with the same errors: one queue slot; the file's name; its metadata (the request's, else
// read, the final link not followed); a link, a file that is not regular and an empty file
// refused; the fingerprint; the queued row {`transfer_id` (a new random UUID v4 the caller drew),
// kind upload, job id, request's room, name, path, folder path, size, fingerprint, 0 bytes,
// 0 attempts, updatedAt now}. The request's job_id is not read.
Result<PreparedUpload> prepare_upload(const TransferManager& manager,
                                      const state::PersistedTransferJob& job,
                                      UploadRequest request, std::string transfer_id);

std::vector<Result<EnqueuedUpload>> queue_upload_batch(const TransferManager& manager,
                                                       const state::PersistedTransferJob& job,
                                                       std::vector<UploadRequest> files);

}  // namespace lanternwick::transfer

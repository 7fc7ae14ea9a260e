#pragma once
// Queueing many local files for upload under one job the caller already made: queue_upload's
// steps for each file (upload_enqueue.h), with the rows saved together instead of one commit each.
//
// queue_upload_batch(manager, job, files), the outcomes one per file in the order given:
//   1. each file, with no lock held: prepare_upload (below); a refusal is the file's outcome;
//   2. the files that passed, in runs of upload_run_length in order: each row's default control
//      installed (install_control of queued_start.h; a poisoned lock is the outcome of every file
//      of the run, nothing stored), then under the manager's job_rows_lock only: the job row
//      looked up and, when a prune of empty jobs took it while it had no transfer, saved again
//      as it was (either store failure is the outcome of every file of the run); then the run's
//      rows saved in one transaction (TransferStore::save_transfers): a row refused is that
//      file's outcome, a database failure the outcome of every file of the run; nothing of a
//      failed run is stored, and a row not stored has its control withdrawn;
//   3. each saved file, once its run is saved and the lock released: may_start_job, which keeps
//      the control with whatever the user did since the commit listed the row (a poisoned lock
//      fails the row, its error the outcome); a cancelled row gets no job (its outcome is still
//      the queued transfer), any other its upload job, which takes the file's slot and starts
//      paused when the row was paused. When the start of a run throws, every saved row of it not
//      yet handed to its job is failed (fail_unstarted) and panic_error is its file's outcome.
// A full run is saved (step 2) on the batch's saving helper thread while the caller's thread
// checks the files of the next ones, and started (step 3) on its starting helper while the next
// runs are saved; runs are saved one at a time and in order, and started one at a time and in
// order, each after its save. A full run waits in the saver's queue, never the caller for the
// saver, nor a save for a start. The last has started when the outcomes are answered (with no
// thread to be had, the caller's thread saves or starts a run itself).
// A refused file gives its slot back at once. Files are checked one by one, so a refusal never
// holds the lock that "clear finished" needs; the lock is held across one run's two store calls.
//
// Blocking (metadata reads, store calls): call from a thread that may wait, never a job's thread.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/error/error.h"
#include "core/runtime/serial_helper.h"
#include "core/state/records.h"
#include "core/transfer/queue/queue_slots.h"
#include "core/transfer/queue/transfer_manager.h"
#include "core/transfer/upload/upload_enqueue.h"

namespace lanternwick::transfer {

// Rows saved per transaction at most: long enough to make the commits few (each rewrites the
// pages of the id index its random keys touched, and the log those rewrites fill sets off
// checkpoints), short enough that the store and the job-rows lock are held for milliseconds, not
// a whole batch.
inline constexpr std::size_t kUploadBatchRows = 2000;
// The first run, and the last of a batch of known size, are short: the saves, the slowest of the
// three stages, begin after a few files are checked instead of a full run, and what is left after
// the last save (starting its jobs) is short too. Between them each run is at most half as long
// again as the one before, so that checking the next run never takes longer than saving this one;
// towards the end each is about half of what is left, so that starting a run (about two thirds of
// the time its save took) is done while the shorter runs after it are saved, and the starts do
// not pile up behind the last save.
inline constexpr std::size_t kFirstUploadRun = 256;
inline constexpr std::size_t kLastUploadRun = 256;

// The length of the run that begins with file `first` (counted from 0, refused files included)
// of a batch expecting `expected` files, after a run of `previous` files (0 before the first
// run): min(kUploadBatchRows, kFirstUploadRun or previous * 3 / 2, (left + kLastUploadRun) / 2)
// of the `left` files still expected; but all of them when they are kLastUploadRun or fewer, and
// half of them (rounded down) when they are twice as many at most. Files beyond those expected
// keep to the first rule. Never 0.
std::size_t upload_run_length(std::size_t first, std::size_t previous, std::size_t expected);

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

struct UploadBatchRun;  // the files of one run, inside upload_batch.cpp

// The batch of queue_upload_batch with its files handed over one at a time, so that a caller
// that looks at each file first (the upload command) does so while earlier runs are saved.
// add() is step 1 for one file at once; finish() hands over the last run, waits until every run
// has started and answers the outcomes, one per file in the order added. `expected_files` sizes
// the runs and the ids drawn; more or fewer files may be added. One thread calls add() and
// finish(); the destructor waits for a run still being saved or started, and drops the runs
// queued behind it (their rows not saved, or their jobs not started).
class UploadBatch {
 public:
  UploadBatch(const TransferManager& manager, const state::PersistedTransferJob& job,
              std::size_t expected_files);
  UploadBatch(const UploadBatch&) = delete;
  UploadBatch& operator=(const UploadBatch&) = delete;
  ~UploadBatch();

  void add(UploadRequest file);
  std::vector<Result<EnqueuedUpload>> finish();

 private:
  struct HandedRun;
  void hand_over();  // the full run to the saver, which hands it to the starter once saved

  const TransferManager& manager_;
  const state::PersistedTransferJob& job_;
  std::size_t expected_;
  std::vector<std::string> ids_;
  std::size_t next_id_ = 0;
  std::size_t run_length_ = 0;  // of the run being filled, or the last one handed
  std::unique_ptr<UploadBatchRun> run_;  // the run being filled
  // Outcomes of refused files at once; those of handed runs are placed by finish().
  std::vector<Result<EnqueuedUpload>> outcomes_;
  std::vector<std::shared_ptr<HandedRun>> handed_;
  // Last, so that they go first: the saver before the starter it hands runs to.
  SerialHelper starter_;
  SerialHelper saver_;
};

std::vector<Result<EnqueuedUpload>> queue_upload_batch(const TransferManager& manager,
                                                       const state::PersistedTransferJob& job,
                                                       std::vector<UploadRequest> files);

}  // namespace lanternwick::transfer

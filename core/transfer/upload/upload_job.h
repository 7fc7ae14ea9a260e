#pragma once
// This folder (core/transfer/upload) is the upload job: from a queued row to a finished upload in
// its room — the session with the service, the checks of the row and of the source file, the
// direct-to-storage upload and its completion. The bytes themselves go through put/ below it.
//
// The upload job: one queued file from TransferManager::spawn_upload_job until it is a finished
// upload in its room, or until the job gives up.
//
// run_upload_job, on the job's thread: the upload scheduler slot (acquire_scheduler_slot; a failure
// fails the transfer), then run_upload_attempts holding that permit throughout (backoff sleeps and
// guard waits included), the permit given back, and on failure TransferManager::fail_transfer
// (which leaves a cancelled transfer cancelled). The queue-slot permit goes back when the job's
// context ends. It returns nothing and logs nothing of its own.
//
// run_upload_attempts. Once, without retry, attempt event or failure record: check_cancelled; a row
// that names a session but has no source fingerprint was queued by an older build (its session is
// released, invalid_input); the source checked (storing a missing fingerprint). Then the session:
// the row's remoteId (resumed), else open_upload_session (up to 8 tries of the initialisation).
// Then up to 8 session attempts under run_with_retries, each resuming from the service's status
// from the second attempt on, or from the first for a session taken from the row. A later run of
// the job (a retry of the transfer) finds the session id on the row and resumes it.

#include <optional>
#include <stop_token>
#include <string>

#include "core/error/error.h"
#include "core/state/records.h"
#include "core/transfer/queue/transfer_manager.h"

namespace lanternwick::transfer {

// `transfer` is the row as saved when the file was queued or claimed for retry; `folder` the
// destination folder inside the room, sent as folderPath.
void run_upload_job(JobContext& job, state::PersistedTransfer transfer,
                    std::optional<std::string> folder);

Result<void> run_upload_attempts(const TransferManager& manager,
                                 const state::PersistedTransfer& transfer,
                                 const std::optional<std::string>& folder,
                                 std::stop_token stop = {});

}  // namespace lanternwick::transfer

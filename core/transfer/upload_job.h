#pragma once
// run_upload_job: the body of one upload job, as TransferManager::spawn_upload_job starts it.
//
// Runs on the job's thread with the job's context (its scheduler and queue-slot permits, its stop
// token). It takes the upload scheduler slot (acquire_scheduler_slot), carries the transfer's file
// into its room, and gives up through TransferManager::fail_transfer; it writes every outcome to
// the store and returns nothing.

#include <optional>
#include <string>

#include "core/state/records.h"
#include "core/transfer/transfer_manager.h"

namespace lanternwick::transfer {

// `transfer` is the row as saved when the file was queued or claimed for retry; `folder` the
// destination folder inside the room, sent as folderPath.
void run_upload_job(JobContext& job, state::PersistedTransfer transfer,
                    std::optional<std::string> folder);

}  // namespace lanternwick::transfer

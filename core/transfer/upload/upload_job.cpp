/*
 * Drives one queued upload from scheduler slot to final result. The outer function holds the slot
 * around the whole run and turns a returned error into a failed transfer. The inner one makes the
 * checks that need no retry, settles on one session, then repeats attempts on that same session.
 */
#include "core/transfer/upload/upload_job.h"

#include <utility>

#include "core/transfer/queue/job_guards.h"
#include "core/transfer/queue/run_with_retries.h"
#include "core/transfer/upload/put/upload_control_plane.h"
#include "core/transfer/upload/upload_session.h"
#include "core/transfer/upload/upload_session_checks.h"
#include "core/transfer/upload/upload_source_check.h"

namespace lanternwick::transfer {

void run_upload_job(JobContext& job, state::PersistedTransfer transfer,
                    std::optional<std::string> folder) {
  auto permit = acquire_scheduler_slot(job);
  if (!permit) {
    job.manager().fail_transfer(transfer.id, permit.error());
    return;
  }
  auto outcome = run_upload_attempts(job.manager(), transfer, folder, job.stop_token());
  // The slot goes back before the failure is recorded, so it is held only for the upload work.
  permit->release();
  if (!outcome) job.manager().fail_transfer(transfer.id, outcome.error());
}

Result<void> run_upload_attempts(const TransferManager& manager,
                                 const state::PersistedTransfer& transfer,
                                 const std::optional<std::string>& folder, std::stop_token stop) {
  const std::string& id = transfer.id;
  if (auto checked = manager.check_cancelled(id); !checked) return checked;
  // This must come before the source check below, which stores a missing fingerprint: a later run
  // would then find one on the row and resume a session this check has to reject.
  if (auto fingerprint = check_row_fingerprint(transfer); !fingerprint) {
    CleanupStop cleanup(manager, id, stop);
    release_rejected_upload(manager.api(), *transfer.remote_id, fingerprint.error().error,
                            cleanup.token());
    return fail(std::move(fingerprint.error().error));
  }
  if (auto source =
          verify_upload_source(manager.store(), id, transfer.total_bytes, transfer.local_path);
      !source) {
    return fail(std::move(source.error()));
  }

  UploadSession session;
  // A session from the row has no plan, so it depends on the status request made when resumed is
  // true. A new session skips that request on attempt 1 and makes it from attempt 2 on.
  if (transfer.remote_id) {
    session = UploadSession{*transfer.remote_id, std::nullopt, true};
  } else {
    auto opened = open_upload_session(manager, transfer, folder, stop);
    if (!opened) return fail(std::move(opened.error()));
    session = std::move(*opened);
  }
  return run_with_retries(manager, id, stop, [&](std::uint32_t attempt) {
    return run_upload_session_attempt(manager, transfer, session, attempt >= 2 || session.resumed,
                                      stop);
  });
}

}  // namespace lanternwick::transfer

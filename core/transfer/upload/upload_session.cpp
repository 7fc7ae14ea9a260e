/*
 * Opens an upload session on the service and runs single attempts on it. Opening sends the
 * request, checks the reply, and writes the session id to the row only once the plan is accepted;
 * an attempt verifies the file, asks for the status when resuming, and hands source, plan and
 * status to the direct upload. The stored row is shared with other code, so each change here loads
 * it afresh. Cancellation is looked for between the steps of opening, because the request itself
 * runs on through one.
 */
#include "core/transfer/upload/upload_session.h"

#include <chrono>
#include <memory>
#include <utility>

#include "core/state/store_time.h"
#include "core/transfer/policy/clock_readings.h"
#include "core/transfer/queue/run_with_retries.h"
#include "core/transfer/upload/put/upload_control_plane.h"
#include "core/transfer/upload/put/upload_plan.h"
#include "core/transfer/upload/upload_completion.h"
#include "core/transfer/upload/upload_direct.h"
#include "core/transfer/upload/upload_session_checks.h"
#include "core/transfer/upload/upload_source_check.h"

namespace lanternwick::transfer {
namespace {

using state::PersistedTransferState;

// A refusal that deletes the session first when it says so.
CoreError refuse(const TransferManager& manager, const std::string& transfer_id,
                 const std::string& upload_id, SessionRefusal refusal, std::stop_token stop) {
  // The error is moved out only after the release has used it, and cleanup stays in scope until
  // that call returns because it supplies the token.
  if (refusal.release) {
    CleanupStop cleanup(manager, transfer_id, std::move(stop));
    release_rejected_upload(manager.api(), upload_id, refusal.error, cleanup.token());
  }
  return std::move(refusal.error);
}

// For plan and strategy errors, which arrive as a plain CoreError without a release flag; the
// session is deleted in each case.
CoreError release_and_fail(const TransferManager& manager, const std::string& transfer_id,
                           const std::string& upload_id, CoreError error, std::stop_token stop) {
  return refuse(manager, transfer_id, upload_id, SessionRefusal{std::move(error), true},
                std::move(stop));
}

// Steps 3 and 7 of the opening: a cancellation that came while the session was being opened.
Result<void> drop_if_cancelled(const TransferManager& manager, const std::string& transfer_id,
                               const std::string& upload_id, const std::stop_token& stop) {
  auto control = manager.control_for(transfer_id);
  if (!control) return fail(std::move(control.error()));
  if (!control->cancelled) return {};
  // The delete is tried before the row is written, so a failed save cannot skip it. Success from
  // this function means only that the opening may go on; a completed cancellation is itself
  // returned as an error.
  release_cancelled_upload(manager, transfer_id, upload_id, stop);
  if (auto set = manager.set_state(transfer_id, PersistedTransferState::Cancelled); !set) {
    return fail(std::move(set.error()));
  }
  return fail(CoreError::state(std::string(kTransferCancelled)));
}

// Step 8 of an attempt: the strategy the plan gives, stored with the backend.
Result<void> record_strategy(const TransferManager& manager, const std::string& transfer_id,
                             const api::DirectUploadInfo& plan) {
  // The mode is parsed before the row is loaded, so an unknown one leaves the row untouched.
  auto strategy = parse_direct_upload_mode(plan);
  if (!strategy) return fail(std::move(strategy.error()));
  // The job's own copy of the row is not saved here: it dates from before the session was opened
  // and may lack the remoteId, which saving it would erase.
  auto row = manager.store().load_transfer(transfer_id);
  if (!row) return fail(std::move(row.error()));
  // A row that has gone is no error at this point and the attempt carries on, unlike in
  // open_upload_session, where it ends the opening.
  if (!*row) return {};
  (*row)->transfer_strategy = std::string(*strategy);
  (*row)->storage_backend = "r2";
  (*row)->updated_at = store_time_now(manager.clock());
  return manager.store().save_transfer(**row);
}

}  // namespace

// The body depends only on the row and the folder, so each try of the initialisation sends the
// same planRequestId. The size goes as text, 5242880 as "5242880", and the reply's size is parsed
// back from text too.
nlohmann::json upload_init_body(const state::PersistedTransfer& row,
                                const std::optional<std::string>& folder) {
  return nlohmann::json{{"chunkSize", nullptr},
                        {"fileName", row.file_name},
                        {"fileSize", std::to_string(row.total_bytes)},
                        {"folderPath", folder ? nlohmann::json(*folder) : nlohmann::json(nullptr)},
                        {"planRequestId", row.id},
                        {"roomId", row.room_id},
                        {"supportsDirectUpload", true}};
}

Result<UploadSession> open_upload_session(const TransferManager& manager,
                                          const state::PersistedTransfer& row,
                                          const std::optional<std::string>& folder,
                                          std::stop_token stop) {
  const std::string& id = row.id;
  // Built once, outside the retried call, so that one token serves all tries.
  CleanupStop init_stop(manager, id, stop);
  auto reply = run_with_retries(manager, id, stop, [&](std::uint32_t) {
    return manager.api().init_upload(upload_init_body(row, folder), init_stop.token());
  });
  if (!reply) return fail(std::move(reply.error()));
  // A reference into reply, so reply must stay alive and its id unmoved until the function
  // returns.
  const std::string& upload_id = reply->upload_id;

  if (auto size = check_init_reply_size(*reply, row.total_bytes); !size) {
    return fail(refuse(manager, id, upload_id, std::move(size.error()), stop));
  }
  // Asked before the backend and plan checks, so a cancelled transfer ends as cancelled and not
  // with a complaint about the room.
  if (auto dropped = drop_if_cancelled(manager, id, upload_id, stop); !dropped) {
    return fail(std::move(dropped.error()));
  }
  if (auto backend = check_init_reply_backend(*reply); !backend) {
    return fail(refuse(manager, id, upload_id, std::move(backend.error()), stop));
  }
  // Plan and strategy are both settled before the row is saved; otherwise a later run would find
  // the id of an unusable session on the row and resume it.
  auto plan = validate_r2_part_plan(reply->direct_upload, row.total_bytes);
  if (!plan) return fail(release_and_fail(manager, id, upload_id, std::move(plan.error()), stop));
  auto strategy = parse_direct_upload_mode(*plan);
  if (!strategy) {
    return fail(release_and_fail(manager, id, upload_id, std::move(strategy.error()), stop));
  }

  auto stored = manager.store().load_transfer(id);
  if (!stored) return fail(std::move(stored.error()));
  // Until the save succeeds the session id is known only to this call. Without the delete, here
  // and after a failed save, no later run could find the session to resume or remove it.
  if (!*stored) {
    release_cancelled_upload(manager, id, upload_id, stop);
    return fail(CoreError::not_found());
  }
  (*stored)->remote_id = upload_id;
  (*stored)->transfer_strategy = std::string(*strategy);
  (*stored)->storage_backend = "r2";
  (*stored)->updated_at = store_time_now(manager.clock());
  if (auto saved = manager.store().save_transfer(**stored); !saved) {
    release_cancelled_upload(manager, id, upload_id, stop);
    return fail(std::move(saved.error()));
  }

  // Catches a cancellation that arrived during the checks and the save above, after the first
  // look.
  if (auto dropped = drop_if_cancelled(manager, id, upload_id, stop); !dropped) {
    return fail(std::move(dropped.error()));
  }
  return UploadSession{upload_id, std::move(*plan), false};
}

// Each attempt stands alone: it verifies the file again, since the file can change during a
// backoff sleep, and keeps the opened source for the upload. A false resume means the plan in
// session is used as it is, with no status request.
Result<void> run_upload_session_attempt(const TransferManager& manager,
                                        const state::PersistedTransfer& row,
                                        const UploadSession& session, bool resume,
                                        std::stop_token stop) {
  const std::string& id = row.id;
  const std::string& upload_id = session.upload_id;
  if (auto checked = manager.check_cancelled(id); !checked) return checked;
  auto source = verify_upload_source(manager.store(), id, row.total_bytes, row.local_path);
  if (!source) return fail(std::move(source.error()));
  if (auto set = manager.set_state(id, PersistedTransferState::Running); !set) return set;
  manager.record_event(id, state::TransferEventType::Started, 0);

  std::optional<api::UploadStatusResponse> status;
  std::optional<api::DirectUploadInfo> plan = session.plan;
  if (resume) {
    auto fetched = fetch_upload_status_cancellable(manager, id, upload_id, stop);
    if (!fetched) return fail(std::move(fetched.error()));
    // Id and size are checked before the class is looked at, so that a reply about another session
    // or file cannot complete this transfer. These refusals keep the session.
    if (auto checked = check_status_reply(*fetched, upload_id, row.total_bytes); !checked) {
      return fail(refuse(manager, id, upload_id, std::move(checked.error()), stop));
    }
    const std::uint32_t chunks = status_chunk_count(*fetched);
    auto cls = parse_remote_upload_status(fetched->status);
    if (!cls) return fail(std::move(cls.error()));
    // Only Uploading leaves the switch and goes on to send data. Complete can be met when an
    // earlier attempt finished the session but failed before the transfer was marked complete;
    // nothing is sent again then.
    switch (*cls) {
      case RemoteUploadStatus::Complete:
        return manager.complete_transfer(id, row.total_bytes, chunks);
      case RemoteUploadStatus::Finalizing:
        if (auto done =
                await_upload_finalization(manager, id, upload_id, fetched->status,
                                          fetched->error_message, row.total_bytes, chunks, stop);
            !done) {
          return done;
        }
        return manager.complete_transfer(id, row.total_bytes, chunks);
      case RemoteUploadStatus::Failed:
        return fail(CoreError::state(upload_failed_on_server_error(fetched->error_message)));
      case RemoteUploadStatus::Cancelled:
        return fail(CoreError::state(upload_cancelled_on_server_error(fetched->error_message)));
      case RemoteUploadStatus::Uploading:
        break;
    }
    if (auto backend = check_status_backend(*fetched); !backend) {
      return fail(refuse(manager, id, upload_id, std::move(backend.error()), stop));
    }
    // The status' plan replaces the session's when there is one. It has to be copied before the
    // next line moves the reply away.
    if (fetched->direct_upload) plan = fetched->direct_upload;
    status = std::move(*fetched);
  }

  // Validated even for a new session, because this one path also serves plans that came from a
  // status and have not been checked yet.
  auto accepted = validate_r2_part_plan(plan, row.total_bytes);
  if (!accepted) {
    return fail(release_and_fail(manager, id, upload_id, std::move(accepted.error()), stop));
  }
  if (auto recorded = record_strategy(manager, id, *accepted); !recorded) return recorded;

  DirectUploadRequest request;
  request.transfer_id = id;
  // The source verified above is passed on, not the path alone, so the bytes come from the file
  // that was checked even if the path is replaced meanwhile.
  request.source = std::make_shared<const UploadSource>(std::move(*source));
  request.local_path = row.local_path;
  request.file_size = row.total_bytes;
  request.upload_id = upload_id;
  request.plan = std::move(*accepted);
  request.status = std::move(status);
  return upload_direct(manager, std::move(request), std::move(stop));
}

}  // namespace lanternwick::transfer

/*
 * Sends an upload job's status, completion and release requests to the service under the job's
 * stop token. The status and completion calls share one helper, which runs the request under a
 * watchdog that keeps polling the manager and turns a stop into the job's own error. The two
 * releases are not polled: one takes the caller's token as it is, the other a token that a
 * recorded cancellation does not stop, so its DELETE can still go out once the transfer is
 * cancelled.
 */
#include "core/transfer/upload/put/upload_control_plane.h"

#include <utility>

#include "core/log/log.h"
#include "core/transfer/queue/job_guards.h"
#include "core/transfer/policy/request_watchdog.h"

namespace lanternwick::transfer {
namespace {

// The control-plane request `request(token)` raced against the cancellation tick.
template <class T, class Request>
Result<T> cancellable(const TransferManager& manager, std::string_view transfer_id,
                      std::stop_token stop, Request&& request) {
  // The tick captures its own string, so it does not lean on the caller's view.
  const std::string id(transfer_id);
  auto tick = [&manager, id]() -> std::optional<CoreError> {
    if (auto checked = manager.check_cancelled(id); !checked) return std::move(checked.error());
    return std::nullopt;
  };
  Result<T> outcome = run_watched<T>(stop, manager.timings().control_plane_poll, std::move(tick),
                                     std::forward<Request>(request));
  // A failure seen after a stop may only reflect the dropped request, so stopped_job_error
  // replaces it. A success is returned even if the stop came meanwhile, since the service has
  // already answered.
  if (!outcome && stop.stop_requested()) return fail(stopped_job_error(manager, transfer_id));
  return outcome;
}

}  // namespace

// source_ is declared before link_, so it exists before the callback can run and is destroyed
// after the callback is unregistered. If `job` has already stopped, the callback runs inside this
// constructor.
CleanupStop::CleanupStop(const TransferManager& manager, std::string transfer_id,
                         std::stop_token job)
    : link_(std::move(job), std::function<void()>([this, manager, id = std::move(transfer_id)] {
              // The flag is read once, when the job stops: a cancellation has to be recorded
              // before the job's token is stopped, or the cleanup token stops as well.
              auto control = manager.control_for(id);
              if (!control || !control->cancelled) source_.request_stop();
            })) {}

void release_rejected_upload(const api::ApiClient& client, std::string_view upload_id,
                             const CoreError& reason, std::stop_token stop) {
  // With the default token nothing can stop this request early.
  auto released = client.release_upload(upload_id, std::move(stop));
  if (released) return;
  log::warn(kTransferLogTarget, "failed to release rejected upload session",
            {{"upload_id", upload_id},
             {"reason", reason.display()},
             {"error", released.error().display()}});
}

void release_cancelled_upload(const TransferManager& manager, std::string_view transfer_id,
                              std::string_view upload_id, std::stop_token job) {
  // This must stay a named local for the whole request, because destroying it unlinks the job's
  // token and a shutdown would no longer reach the DELETE.
  CleanupStop cleanup(manager, std::string(transfer_id), std::move(job));
  (void)manager.api().release_upload(upload_id, cleanup.token());
}

Result<api::UploadStatusResponse> fetch_upload_status_cancellable(const TransferManager& manager,
                                                                  std::string_view transfer_id,
                                                                  std::string_view upload_id,
                                                                  std::stop_token stop) {
  return cancellable<api::UploadStatusResponse>(
      manager, transfer_id, stop,
      [&](std::stop_token token) { return manager.api().get_upload_status(upload_id, token); });
}

Result<api::UploadCompleteResponse> complete_single_cancellable(const TransferManager& manager,
                                                                std::string_view transfer_id,
                                                                std::string_view upload_id,
                                                                const std::string& crc32,
                                                                std::stop_token stop) {
  return cancellable<api::UploadCompleteResponse>(
      manager, transfer_id, stop, [&](std::stop_token token) {
        return manager.api().complete_single_upload(upload_id, crc32, token);
      });
}

Result<api::UploadCompleteResponse> complete_multipart_cancellable(
    const TransferManager& manager, std::string_view transfer_id, std::string_view upload_id,
    std::span<const api::CompletedUploadPart> parts, const std::string& crc32,
    std::stop_token stop) {
  // `parts` is only a view, so the caller's storage must stay unchanged until this returns.
  return cancellable<api::UploadCompleteResponse>(
      manager, transfer_id, stop, [&](std::stop_token token) {
        return manager.api().complete_multipart_upload(upload_id, parts, crc32, token);
      });
}

}  // namespace lanternwick::transfer

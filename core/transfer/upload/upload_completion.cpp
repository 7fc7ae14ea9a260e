/*
 * Takes a direct upload whose bytes are all sent through to its completed state.
 * complete_direct_upload sends the completion request and passes the status in the reply to
 * await_upload_finalization, which polls until the service gives a final answer;
 * finish_direct_upload then stores and announces the result. The DirectUploadRun carries the plan,
 * the start offset and the start time from which the closing figures are worked out. An error at
 * one step returns before the next, so the row is not marked completed ahead of the service's own
 * confirmation.
 */
#include "core/transfer/upload/upload_completion.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "core/log/log.h"
#include "core/transfer/queue/job_guards.h"
#include "core/transfer/upload/put/upload_control_plane.h"
#include "core/transfer/upload/put/upload_plan.h"
#include "core/transfer/upload/upload_session_checks.h"

namespace lanternwick::transfer {
namespace {

using state::PersistedTransferState;

// Converting a double outside the target's range is undefined in C++, so both ends are cut off
// first. The negated test also sends NaN to 0. The upper literal rounds to 2^64 as a double, hence
// >= and not >. In between the fraction is dropped: 2.9 gives 2.
std::uint64_t saturating_u64(double value) {
  if (!(value > 0)) return 0;
  if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

}  // namespace

std::string upload_failed_on_server_error(const std::optional<std::string>& message) {
  return message ? *message : std::string("upload failed on the server");
}

std::string upload_cancelled_on_server_error(const std::optional<std::string>& message) {
  return message ? *message : std::string("upload was cancelled on the server");
}

Result<void> await_upload_finalization(const TransferManager& manager, std::string_view transfer_id,
                                       std::string_view upload_id, std::string_view status,
                                       std::optional<std::string> message, std::uint64_t size,
                                       std::uint32_t chunks, std::stop_token stop) {
  Clock& clock = manager.clock();
  const Clock::SteadyTime start = clock.steady_now();
  auto cls = parse_remote_upload_status(status);
  if (!cls) return fail(std::move(cls.error()));
  // Replaced after each poll, even by an absent message, so a failure is never explained with text
  // from an earlier status.
  std::optional<std::string> last_message = std::move(message);
  for (;;) {
    switch (*cls) {
      case RemoteUploadStatus::Complete:
        return {};
      case RemoteUploadStatus::Failed:
        return fail(CoreError::state(
            last_message ? *last_message
                         : std::string("upload finalization failed on the server")));
      case RemoteUploadStatus::Cancelled:
        return fail(CoreError::state(
            last_message ? *last_message
                         : std::string("upload was cancelled during finalization")));
      case RemoteUploadStatus::Uploading:
      case RemoteUploadStatus::Finalizing:
        // Leaves only the switch; the loop goes on to the deadline check and the next poll.
        break;
    }
    // The cast drops fractions of a second, so 172799.9 s still passes and the wait ends once
    // 172800 s have gone by. The check comes before the sleep, so a final status fetched late is
    // still honoured by the switch.
    const auto waited =
        std::chrono::duration_cast<std::chrono::seconds>(clock.steady_now() - start);
    if (waited.count() > static_cast<std::int64_t>(kFinalizationDeadlineSeconds)) {
      return fail(
          CoreError::state("upload finalization did not finish before the session deadline"));
    }
    if (auto checked = manager.check_cancelled(transfer_id); !checked) {
      return fail(std::move(checked.error()));
    }
    manager.publish_finalizing(transfer_id, size, size, chunks);
    // A false return means the sleep was cut short; stopped_job_error then supplies the error that
    // tells why the job ended.
    if (!clock.sleep_for(stop, manager.timings().upload_finalization_poll)) {
      return fail(stopped_job_error(manager, transfer_id));
    }
    auto reply = fetch_upload_status_cancellable(manager, transfer_id, upload_id, stop);
    if (!reply) return fail(std::move(reply.error()));
    if (auto checked = check_status_reply(*reply, upload_id, size); !checked) {
      return fail(std::move(checked.error().error));
    }
    // A status word that cannot be classified ends the wait with the parse error instead of being
    // polled again.
    cls = parse_remote_upload_status(reply->status);
    if (!cls) return fail(std::move(cls.error()));
    last_message = reply->error_message;
  }
}

Result<void> finish_direct_upload(DirectUploadRun& run) {
  const TransferManager& manager = run.manager;
  const std::string& id = run.transfer_id();
  const std::uint64_t size = run.request.file_size;
  if (auto checked = manager.check_cancelled(id); !checked) {
    release_cancelled_upload(manager, id, run.request.upload_id, run.stop);
    return fail(std::move(checked.error()));
  }

  // Bytes held before this run are left out, so a resumed upload does not report an inflated
  // speed: size 100 with 40 already held gives 60. The comparison keeps the unsigned subtraction
  // from wrapping.
  const std::uint64_t sent_here = size > run.uploaded_start ? size - run.uploaded_start : 0;
  const Clock::SteadyTime now = manager.clock().steady_now();
  // The floor of one millisecond keeps the divisions below finite. With 10,000,000 bytes in 4 s,
  // avg_mbps is 20 (megabits) and speed_bps is 2,500,000 (bytes per second).
  const double seconds =
      std::max(std::chrono::duration<double>(now - run.started_at).count(), 0.001);
  log::info(kTransferLogTarget, "direct upload complete",
            {{"transfer_id", id},
             {"mode", run.plan().mode},
             {"provider", run.plan().provider},
             {"elapsed_ms", run.millis_since(run.started_at)},
             {"avg_mbps", static_cast<double>(sent_here) * 8.0 / seconds / 1000000.0},
             {"signed_parts", run.signed_parts},
             {"signing_elapsed_ms", run.signing_elapsed_ms},
             {"part_put_elapsed_ms_total", run.part_put_elapsed_ms_total},
             {"total_bytes", size}});

  if (auto set = manager.set_state(id, PersistedTransferState::Completed); !set) {
    return fail(std::move(set.error()));
  }
  // A successful set_state is not taken as proof: the row is read back, and one that is gone or in
  // another state counts as cancelled. The event and the Completed record must stay below this
  // check.
  auto row = manager.store().load_transfer(id);
  if (!row) return fail(std::move(row.error()));
  if (!*row || (*row)->state != PersistedTransferState::Completed) {
    return fail(CoreError::state(std::string(kTransferCancelled)));
  }
  manager.record_event(id, state::TransferEventType::Completed, sent_here, run.elapsed_ms);
  TransferProgress done;
  done.transfer_id = id;
  done.state = TransferProgressState::Completed;
  // The whole file size, held bytes included, while the event above and the speed below count only
  // this run.
  done.bytes_transferred = size;
  done.total_bytes = size;
  done.speed_bps = saturating_u64(static_cast<double>(sent_here) / seconds);
  done.eta_seconds = 0;
  done.chunks_completed = run.plan().part_count;
  done.chunks_total = run.plan().part_count;
  manager.publish_progress(std::move(done));
  return {};
}

Result<void> complete_direct_upload(DirectUploadRun& run, const std::string& crc32) {
  const TransferManager& manager = run.manager;
  const std::string& id = run.transfer_id();
  const std::string& upload_id = run.request.upload_id;
  // Any mode other than multipart takes the single completion; upload_direct has turned away
  // unknown modes before this point.
  const bool multipart = direct_upload_mode(run.plan().mode) == DirectUploadMode::Multipart;
  auto reply = multipart ? complete_multipart_cancellable(manager, id, upload_id,
                                                          run.completed_parts, crc32, run.stop)
                         : complete_single_cancellable(manager, id, upload_id, crc32, run.stop);
  if (!reply) {
    run.sampler.abort();
    return fail(std::move(reply.error()));
  }
  // Must come before the wait, which publishes its own Finalizing records from this thread.
  run.sampler.stop_and_join();
  if (reply->upload_id != upload_id) {
    return fail(CoreError::state("upload completion returned a different upload id"));
  }
  if (auto finalized =
          await_upload_finalization(manager, id, upload_id, reply->status, reply->message,
                                    run.request.file_size, run.plan().part_count, run.stop);
      !finalized) {
    return finalized;
  }
  return finish_direct_upload(run);
}

}  // namespace lanternwick::transfer

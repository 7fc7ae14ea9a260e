/*
 * Sends a whole file to object storage in one PUT and records the result. single_put_path drives
 * it: control_loop waits out a pause or ends on cancellation, the file size is checked, and
 * put_single_cancellable runs the request beside the tick from put_stall_tick. A pause during the
 * PUT leads back to the start of that loop with a fresh URL; other errors end the upload. The
 * body, the tick and the progress sampler share the run's sent_bytes counter, which is why an
 * abandoned try must take its bytes back.
 */
#include "core/transfer/upload/put/upload_single_put.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "core/log/log.h"
#include "core/state/store_time.h"
#include "core/transfer/policy/clock_readings.h"
#include "core/transfer/policy/request_watchdog.h"
#include "core/transfer/queue/job_guards.h"
#include "core/transfer/upload/put/upload_control_plane.h"

namespace lanternwick::transfer {
namespace {

using state::PersistedTransferState;

// The stall limit is based on the time one stream needs for this many bytes at its share of the
// bandwidth limit.
constexpr std::uint64_t kStallChunk = 4194304;

// The transfer's own limit when it has one, else the settings' upload limit.
std::optional<std::uint64_t> limit_in_force(const TransferManager& manager,
                                            const TransferControl& control) {
  if (control.bandwidth_limit_bps) return control.bandwidth_limit_bps;
  return manager.upload_bandwidth_limit();
}

// The cancellation seen by the control loop: the sampler joined, the session deleted, stored
// cancelled.
Result<void> cancel_before_put(DirectUploadRun& run) {
  run.sampler.stop_and_join();
  release_cancelled_upload(run.manager, run.transfer_id(), run.request.upload_id, run.stop);
  if (auto set = run.manager.set_state(run.transfer_id(), PersistedTransferState::Cancelled);
      !set) {
    return fail(std::move(set.error()));
  }
  return fail(CoreError::state(std::string(kTransferCancelled)));
}

// Step 1: held while paused, on until the control says neither.
Result<void> control_loop(DirectUploadRun& run) {
  const TransferManager& manager = run.manager;
  for (;;) {
    auto control = manager.control_for(run.transfer_id());
    if (!control) return fail(std::move(control.error()));
    // Cancellation is tested before the stop token, so a cancelled transfer whose job is also
    // being stopped still gets its session released.
    if (control->cancelled) return cancel_before_put(run);
    if (run.stop.stop_requested()) return fail(stopped_job_error(manager, run.transfer_id()));
    // Marked as every pause checkpoint marks: the control is read again under the marks' lock
    // as the row is written, so the write follows the control, not the read above.
    if (control->paused) {
      if (auto set = manager.mark_pause_state(run.transfer_id()); !set) {
        return fail(std::move(set.error()));
      }
      // A stop ends this sleep early; the next round then reads the control again and leaves
      // through one of the checks above.
      manager.clock().sleep_for(run.stop, manager.timings().paused_data_poll);
      continue;
    }
    if (auto set = manager.mark_pause_state(run.transfer_id()); !set) {
      return fail(std::move(set.error()));
    }
    return {};
  }
}

// The session's single-PUT URL as its status gives it now; the old one is kept when the status
// carries none.
Result<void> fresh_upload_url(DirectUploadRun& run) {
  auto status = fetch_upload_status_cancellable(run.manager, run.transfer_id(),
                                                run.request.upload_id, run.stop);
  if (!status) return fail(std::move(status.error()));
  // Only the URL is replaced. The rest of the accepted plan stays as it was validated, and
  // require_single_upload_url later fails if there is still no URL.
  if (status->direct_upload && status->direct_upload->upload_url) {
    run.request.plan.upload_url = std::move(status->direct_upload->upload_url);
  }
  return {};
}

}  // namespace

// Three times the time for one chunk at a stream's share, at least 270 s, plus 30 s, so a slow
// limit is not mistaken for a stall. A limit of 100000 over 4 streams gives 25000 each, 168 s a
// chunk and 534 s in all. A limit of 1000000 gives 17 s a chunk, so the floor applies and the
// result is 300 s, the same as with no limit.
std::uint64_t stall_limit_seconds(std::optional<std::uint64_t> limit_bps, std::uint64_t streams) {
  if (!limit_bps || *limit_bps == 0) return 300;
  const std::uint64_t per =
      std::max<std::uint64_t>(*limit_bps / std::max<std::uint64_t>(streams, 1), 1);
  // Rounds up. The first branch also keeps the sum from overflowing for very large limits.
  const std::uint64_t c = per > kStallChunk ? 1 : (kStallChunk + per - 1) / per;
  return std::max<std::uint64_t>(3 * c, 270) + 30;
}

RequestWatchdog::Tick put_stall_tick(const TransferManager& manager, std::string transfer_id,
                                     std::uint64_t streams, std::shared_ptr<ByteCounter> counter) {
  struct Progress {
    std::uint64_t last_value;
    Clock::SteadyTime last_progress;
  };
  // Kept behind a shared pointer so that the lambda can update it while its captures are const.
  // Idle time counts from here, so a PUT that never sends its first byte is caught too.
  auto progress = std::make_shared<Progress>(
      Progress{counter->load(std::memory_order_relaxed), manager.clock().steady_now()});
  // The manager is captured by reference and has to outlive the tick.
  return [&manager, id = std::move(transfer_id), streams, counter = std::move(counter),
          progress]() -> std::optional<CoreError> {
    auto control = manager.control_for(id);
    if (!control) return std::move(control.error());
    if (control->cancelled) {
      if (auto set = manager.set_state(id, PersistedTransferState::Cancelled); !set) {
        return std::move(set.error());
      }
      return CoreError::state(std::string(kTransferCancelled));
    }
    const std::uint64_t now_value = counter->load(std::memory_order_relaxed);
    const Clock::SteadyTime now = manager.clock().steady_now();
    // A change in either direction counts as progress. Time spent paused keeps resetting the mark,
    // so a resumed transfer gets the full limit again.
    if (control->paused || now_value != progress->last_value) {
      progress->last_value = now_value;
      progress->last_progress = now;
      return std::nullopt;
    }
    // Worked out anew on each tick from the control just read, so a changed bandwidth limit takes
    // effect during the PUT.
    const std::uint64_t limit = stall_limit_seconds(limit_in_force(manager, *control), streams);
    const auto idle =
        std::chrono::duration_cast<std::chrono::seconds>(now - progress->last_progress);
    // The cast to seconds drops fractions: with a limit of 300, an idle time of 299.9 s counts as
    // 299 and passes. The sign is tested first because a negative count would turn into a huge
    // unsigned one.
    if (idle.count() >= 0 && static_cast<std::uint64_t>(idle.count()) >= limit) {
      return CoreError::network("upload made no progress for " + std::to_string(limit) +
                                " seconds");
    }
    return std::nullopt;
  };
}

Result<void> put_single_cancellable(const TransferManager& manager, std::string_view transfer_id,
                                    std::uint64_t streams, const BodyFactory& body,
                                    std::string_view url, std::string_view content_type,
                                    std::uint64_t length, std::shared_ptr<ByteCounter> counter,
                                    std::stop_token stop) {
  return run_watched<void>(
      stop, manager.timings().put_stall_watchdog,
      put_stall_tick(manager, std::string(transfer_id), streams, std::move(counter)),
      [&](std::stop_token token) {
        // The body is built here, not by the caller, because it needs the token that run_watched
        // hands to the request; body and request then end on the same signal.
        return manager.api().put_single(url, content_type, length, body(token), token);
      });
}

Result<SentObject> single_put_path(DirectUploadRun& run) {
  const TransferManager& manager = run.manager;
  const std::string& id = run.transfer_id();
  const std::uint64_t size = run.request.file_size;

  // Both outlive the loop because the code after it needs the values of the try that succeeded.
  std::shared_ptr<SharedCrc32> try_crc;
  Clock::SteadyTime put_start{};
  for (bool restarted = false;; restarted = true) {
    // Run before each try, so a PUT starts only after the control was seen neither paused nor
    // cancelled.
    if (auto loop = control_loop(run); !loop) return fail(std::move(loop.error()));
    // The URL the PUT was signed with may have expired during the pause; the session's status
    // carries one signed afresh.
    if (restarted) {
      if (auto fresh = fresh_upload_url(run); !fresh) return fail(std::move(fresh.error()));
    }
    auto url = require_single_upload_url(run.plan().upload_url);
    if (!url) return fail(std::move(url.error()));

    // The descriptor the attempt checked is the one sent; its size now tells whether the file was
    // truncated or grown in place since then.
    auto current = run.request.source->current_size();
    if (!current) return fail(std::move(current.error()));
    if (*current != size) {
      run.sampler.stop_and_join();
      return fail(CoreError::io("upload file size changed during direct upload"));
    }

    // New for each try: a PUT starts again from byte 0, and the bytes of an abandoned one must not
    // enter the checksum.
    try_crc = std::make_shared<SharedCrc32>();
    std::shared_ptr<UploadBodyStream> sent;
    BodyFactory body = [&](std::stop_token token) -> std::shared_ptr<api::BodySource> {
      // Kept outside the factory so that the body can be asked afterwards how it ended. It stays
      // null if the request failed before a body was built, hence the null test below.
      sent = UploadBodyStream::single(manager, id, run.request.source, run.sent_bytes, try_crc,
                                      std::move(token));
      return sent;
    };
    put_start = manager.clock().steady_now();
    auto put = put_single_cancellable(manager, id, 1, body, *url, run.plan().content_type, size,
                                      run.sent_bytes, run.stop);
    // Success is tested first, so a pause or cancellation that arrives as the PUT completes does
    // not undo it here.
    if (put) break;
    // A pause ended the PUT: a single PUT cannot continue, so it starts again from byte 0 once
    // the transfer is resumed.
    if (sent && sent->ended_by_pause()) {
      // Without this the next try would count the same bytes twice. If 30 MiB went out before the
      // pause, those 30 MiB are subtracted again.
      take_back_bytes(*run.sent_bytes, sent->counted());
      continue;
    }
    // The PUT's error alone does not tell a cancellation from a failure, so the control is read
    // again. If that read fails, the PUT's own error is returned.
    auto control = manager.control_for(id);
    if (control && control->cancelled) {
      release_cancelled_upload(manager, id, run.request.upload_id, run.stop);
      // An error from this check takes precedence; the return below makes sure that a cancelled
      // upload fails even when the check passes.
      if (auto checked = manager.check_cancelled(id); !checked) {
        return fail(std::move(checked.error()));
      }
      return fail(CoreError::state(std::string(kTransferCancelled)));
    }
    return fail(std::move(put.error()));
  }

  // Measured from the start of the last try, so pauses and abandoned tries are not included.
  const std::uint64_t put_ms = run.millis_since(put_start);
  // The lower bound keeps the rate below from dividing by zero. As an example, 25000000 bytes in 2
  // s are logged as 100.
  const double seconds = std::max(
      std::chrono::duration<double>(manager.clock().steady_now() - put_start).count(), 0.001);
  log::debug(kTransferLogTarget, "direct upload single put complete",
             {{"transfer_id", id},
              {"mode", run.plan().mode},
              {"provider", run.plan().provider},
              {"bytes", size},
              {"elapsed_ms", put_ms},
              {"avg_mbps", static_cast<double>(size) * 8.0 / seconds / 1000000.0}});
  manager.record_event(id, state::TransferEventType::ChunkCompleted, size, put_ms);
  // Stored rather than added: the whole object is there, so both counters become exactly the file
  // size whatever they held before.
  run.sent_bytes->store(size);
  run.confirmed_bytes->store(size);

  // If saving fails, the upload is reported as failed although the PUT itself succeeded, and
  // run.elapsed_ms is left unset.
  if (auto saved =
          manager.store().save_transfer_progress(id, size, store_time_now(manager.clock()));
      !saved) {
    return fail(std::move(saved.error()));
  }
  run.elapsed_ms = put_ms;
  return SentObject{size, crc32_text(try_crc->value())};
}

}  // namespace lanternwick::transfer

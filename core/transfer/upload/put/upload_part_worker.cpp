/*
 * Sends one part until it is stored or fails for good, holding its permit throughout. Each turn of
 * the loop runs one PUT with fresh byte and CRC counters, then takes one of three ways: a pause
 * waits and repeats, a success releases the permit and reports the outcome, and a failure is
 * either returned or retried after a delay, with a newly signed URL if the old one was refused.
 * sent_bytes and confirmed_bytes are shared with the upload's other workers, so an unsuccessful
 * try has to subtract what it added.
 */
#include "core/transfer/upload/put/upload_part_worker.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "core/log/log.h"
#include "core/transfer/queue/job_guards.h"
#include "core/transfer/policy/request_watchdog.h"
#include "core/transfer/upload/put/upload_part_signer.h"
#include "core/transfer/upload/put/upload_single_put.h"

namespace lanternwick::transfer {
namespace {

// Rounds down to whole milliseconds but answers at least 1, so 0.4 ms counts as 1.
std::uint64_t millis_between(Clock::SteadyTime from, Clock::SteadyTime to) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 1;
}

bool is_refused_url(const CoreError& error) {
  return error.kind() == ErrorKind::Server && error.http_status() == 403;
}

// One PUT try; the permit's buffer is lent to the body and taken back whatever the outcome.
// `paused` tells whether the body ended the PUT for a pause.
Result<std::string> put_once(PartWorkerInput& in, const std::shared_ptr<ByteCounter>& try_bytes,
                             const std::shared_ptr<SharedCrc32>& try_crc, bool& paused,
                             std::stop_token stop) {
  const TransferManager& manager = in.manager;
  std::shared_ptr<UploadBodyStream> body;
  auto outcome = run_watched<std::string>(
      stop, manager.timings().put_stall_watchdog,
      put_stall_tick(manager, in.transfer_id, in.streams, try_bytes), [&](std::stop_token token) {
        body = UploadBodyStream::part(in.manager, in.transfer_id, in.source, in.span.offset,
                                      in.span.length, in.sent_bytes, try_bytes, try_crc, in.streams,
                                      token, std::move(in.permit.buffer()));
        return manager.api().put_part(in.url, in.content_type, in.span.length, body, token);
      });
  // put_part has returned: nothing reads the body any more.
  paused = !outcome && body && body->ended_by_pause();
  // The body stays null if the request callable never ran, and then the permit still has its
  // buffer. Otherwise the buffer must come back here, or the next try and the slot's next worker
  // would lose the allocation.
  if (body) in.permit.buffer() = body->take_buffer();
  return outcome;
}

// The URL of a part whose old one object storage refused.
Result<std::string> resign(const PartWorkerInput& in, std::stop_token stop) {
  const std::uint32_t n = in.part_number;
  auto urls = sign_parts_cancellable(in.manager, in.transfer_id, in.upload_id,
                                     std::span<const std::uint32_t>(&n, 1), stop);
  if (!urls) return fail(std::move(urls.error()));
  const auto found = std::find_if(urls->begin(), urls->end(),
                                  [n](const api::UploadPartUrl& u) { return u.part_number == n; });
  if (found == urls->end()) {
    return fail(CoreError::state("missing refreshed signed URL for part " + std::to_string(n)));
  }
  // A refreshed URL does not pass through the dispatch loop's length check, so the same comparison
  // is made here before the PUT relies on it.
  if (found->content_length != in.span.length) {
    return fail(
        CoreError::state("refreshed signed URL length mismatch for part " + std::to_string(n)));
  }
  return std::move(found->url);
}

}  // namespace

Result<PartUploadOutcome> upload_part_worker(PartWorkerInput in, std::stop_token stop) {
  const TransferManager& manager = in.manager;
  const Clock::SteadyTime started = manager.clock().steady_now();
  std::uint32_t attempts = 0;

  for (;;) {
    if (attempts < UINT32_MAX) ++attempts;
    // New for each try: the byte count says how much to take back if this try fails, and the CRC
    // must cover the part's bytes exactly once.
    auto try_bytes = std::make_shared<ByteCounter>(0);
    auto try_crc = std::make_shared<SharedCrc32>();

    // The descriptor the upload checked is the one read; a file truncated in place since then
    // cannot fill the part, and no retry changes that.
    auto current = in.source->current_size();
    if (!current) return fail(std::move(current.error()));
    if (*current < in.span.end) {
      return fail(CoreError::io("upload file ended before expected direct part length"));
    }

    bool paused = false;
    auto put = put_once(in, try_bytes, try_crc, paused, stop);
    if (paused) {
      take_back_bytes(*in.sent_bytes, try_bytes->load(std::memory_order_relaxed));
      if (auto held = wait_while_paused(manager, in.transfer_id, stop); !held) {
        return fail(std::move(held.error()));
      }
      // A paused try does not use up an attempt: if the second try is paused, attempts goes from 2
      // back to 1 and the repeat is the second again.
      --attempts;
      continue;
    }
    if (put) {
      const std::uint32_t crc = try_crc->value();
      // Measured from the worker's start, so earlier tries, retry delays and pauses count too.
      const std::uint64_t elapsed = millis_between(started, manager.clock().steady_now());
      // An explicit release tells the dispatch loop this part succeeded. On the failing returns
      // the permit is destroyed unreleased instead, which marks the permits abandoned and makes
      // the loop wait for outcomes.
      in.permit.release();
      manager.record_event(in.transfer_id, state::TransferEventType::ChunkCompleted, in.span.length,
                           elapsed);
      log::debug(
          kTransferLogTarget, "direct upload part complete",
          {{"transfer_id", in.transfer_id},
           {"part_number", in.part_number},
           {"bytes", in.span.length},
           {"elapsed_ms", elapsed},
           {"avg_mbps", static_cast<double>(in.span.length) * 8.0 /
                            std::max(static_cast<double>(elapsed) / 1000.0, 0.001) / 1000000.0}});
      // Added before the outcome is returned, so the loop's last save, made after it has drained
      // the workers, includes this part.
      in.confirmed_bytes->fetch_add(in.span.length, std::memory_order_relaxed);
      return PartUploadOutcome{std::move(*put), in.part_number, in.span.length, elapsed, crc};
    }

    CoreError error = std::move(put.error());
    take_back_bytes(*in.sent_bytes, try_bytes->load(std::memory_order_relaxed));
    // Cancellation is looked at first, so it is reported as such whatever error the PUT ended
    // with. An unreadable control is ignored here and the checks below decide.
    if (auto control = manager.control_for(in.transfer_id); control && control->cancelled) {
      return fail(CoreError::state(std::string(kTransferCancelled)));
    }
    if (stop.stop_requested()) return fail(stopped_job_error(manager, in.transfer_id));
    // A 403 is retried even where retry_class calls it fatal, since a new URL may be accepted, but
    // it still counts against max_attempts. With a maximum of 3, the third failure is returned and
    // only two delays are ever slept.
    const bool refresh = is_refused_url(error);
    if (!refresh && retry_class(error) == RetryClass::Fatal) return fail(std::move(error));
    if (attempts >= in.policy.max_attempts) return fail(std::move(error));

    const std::chrono::milliseconds delay = in.policy.backoff_delay(attempts);
    log::warn(kTransferLogTarget, "direct upload part retry",
              {{"transfer_id", in.transfer_id},
               {"part_number", in.part_number},
               {"attempt", attempts},
               {"delay_ms", static_cast<std::uint64_t>(delay.count())},
               {"refresh_part_url", refresh},
               {"error", error.display()}});
    if (!manager.clock().sleep_for(stop, delay)) {
      return fail(stopped_job_error(manager, in.transfer_id));
    }
    if (refresh) {
      // A failure to re-sign ends the part at once; it is not retried by this loop.
      auto url = resign(in, stop);
      if (!url) return fail(std::move(url.error()));
      in.url = std::move(*url);
    }
  }
}

}  // namespace lanternwick::transfer

/*
 * Runs one download GET in two steps, first the wait for the response headers, then the reading of
 * the body, and keeps both responsive to cancellation, stop and timeouts. The transport calls back
 * on a tick at the control_plane_poll interval, and an error returned from a tick or from the
 * chunk consumer ends the exchange. Such an error is also kept in a local, so the caller gets it
 * back unchanged. The quiet-body check and its timeout lookup measure silence since the last data
 * and leave time spent paused out of it.
 */
#include "core/transfer/download/download_request.h"

#include <utility>

#include "core/transfer/queue/job_guards.h"

namespace lanternwick::transfer {
namespace {

// An error that ended an exchange: the caller's own (tick or sink) unchanged, a stop as the job's
// stop error, anything else as the transport's network error.
CoreError exchange_error(const TransferManager& manager, std::string_view transfer_id,
                         const CoreError& error, std::stop_token stop) {
  // The stop is tested before the error is used, so an exchange that fails for another reason
  // while a stop is requested still counts as stopped.
  if (stop.stop_requested()) return stopped_job_error(manager, transfer_id);
  return error;
}

}  // namespace

Result<api::Response> send_or_cancel_select(const TransferManager& manager,
                                            std::string_view transfer_id, std::string_view url,
                                            std::optional<std::string> range,
                                            std::stop_token stop,
                                            std::optional<std::string> if_range) {
  api::Request request;
  request.method = api::Method::kGet;
  request.url = std::string(url);
  if (range) request.header("range", std::move(*range));
  // Moving the string out above leaves `range` engaged, so this test still holds. An if-range
  // without a range is dropped.
  if (range && if_range) request.header("if-range", std::move(*if_range));

  Clock& clock = manager.clock();
  const Clock::SteadyTime sent = clock.steady_now();
  const std::chrono::nanoseconds limit = manager.timings().download_head_timeout;
  std::optional<CoreError> own_error;
  api::WaitTick tick{manager.timings().control_plane_poll, [&]() -> Result<void> {
                       // Control comes before the clock: a transfer cancelled in the same tick
                       // that reaches the limit reports the cancellation, not a timeout.
                       if (auto checked = manager.check_cancelled(transfer_id); !checked) {
                         own_error = checked.error();
                         return checked;
                       }
                       if (clock.steady_now() - sent >= limit) {
                         own_error = CoreError::network("download response headers timed out");
                         return fail(*own_error);
                       }
                       return {};
                     }};
  auto reply = manager.api().send_request(std::move(request), stop, tick);
  if (!reply) {
    // The tick's own error wins even when a stop was requested meanwhile.
    if (own_error) return fail(std::move(*own_error));
    return fail(exchange_error(manager, transfer_id, reply.error(), stop));
  }
  return std::move(*reply);
}

Result<void> read_download_body(
    const TransferManager& manager, std::string_view transfer_id, api::Response& response,
    const std::function<Result<void>(std::span<const std::byte>)>& on_chunk,
    const std::function<Result<void>()>& on_tick, std::stop_token stop) {
  std::optional<CoreError> own_error;
  const api::BodySink sink = [&](std::span<const char> chunk) -> Result<void> {
    // An empty chunk counts as success and never reaches on_chunk.
    if (chunk.empty()) return {};
    auto taken = on_chunk(std::as_bytes(chunk));
    if (!taken) own_error = taken.error();
    return taken;
  };
  const api::WaitTick tick{manager.timings().control_plane_poll, [&]() -> Result<void> {
                             auto ticked = on_tick();
                             if (!ticked) own_error = ticked.error();
                             return ticked;
                           }};
  auto body = response.read_body(sink, tick);
  if (body) return {};
  if (own_error) return fail(std::move(*own_error));
  return fail(exchange_error(manager, transfer_id, body.error().to_core_error(), stop));
}

Result<std::chrono::nanoseconds> download_body_timeout(const TransferManager& manager,
                                                       std::string_view transfer_id) {
  // A value set in the timings overrides the transfer's own chunk timeout, which is then not
  // looked up.
  if (manager.timings().download_body_timeout) return *manager.timings().download_body_timeout;
  auto timeout = manager.chunk_timeout(transfer_id);
  if (!timeout) return fail(std::move(timeout.error()));
  return std::chrono::nanoseconds(*timeout);
}

Result<void> check_quiet_download_body(const TransferManager& manager,
                                       std::string_view transfer_id,
                                       Clock::SteadyTime& last_data, std::stop_token stop) {
  auto control = manager.control_for(transfer_id);
  if (!control) return fail(std::move(control.error()));
  if (control->paused) {
    auto passed = wait_while_paused(manager, transfer_id, stop);
    if (!passed) return fail(std::move(passed.error()));
    // Silence is counted afresh after a pause. With a 30 s timeout, data last seen at 10 s and a
    // resume at 100 s, the old value would give 90 s and fail at once. Nothing else here writes
    // last_data, so the caller has to move it when data arrives.
    last_data = manager.clock().steady_now();
    return {};
  }
  if (auto checked = manager.check_cancelled(transfer_id); !checked) return checked;
  if (stop.stop_requested()) return fail(stopped_job_error(manager, transfer_id));
  auto timeout = download_body_timeout(manager, transfer_id);
  if (!timeout) return fail(std::move(timeout.error()));
  // Reached only when the transfer is neither paused, cancelled nor stopped; silence exactly as
  // long as the timeout already fails.
  if (manager.clock().steady_now() - last_data >= *timeout) {
    return fail(CoreError::network("download response body timed out"));
  }
  return {};
}

}  // namespace lanternwick::transfer

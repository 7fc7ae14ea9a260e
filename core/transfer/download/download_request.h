#pragma once
// The HTTP side of the download data paths (single stream and range workers): one GET of a signed
// URL raced against the transfer's cancellation and a deadline for its reply head, and the reading
// of its body with a tick that lets the caller look at its control while no data arrives.
//
// Both run on the calling data-path thread, with that thread's stop token: a stop (cancellation
// through signal_cancel, an aborted worker, shutdown) ends the wait at once with
// stopped_job_error's answer. Signed URLs are secrets: no error text carries the URL.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/http/http_client.h"
#include "core/transfer/queue/transfer_manager.h"

namespace lanternwick::transfer {

// Sends a GET of `url` (no authorization header; "range: {range}" when given, with
// "if-range: {if_range}" when both are) and waits for its reply head. Every control_plane_poll (100 ms) without a head, check_cancelled runs (its error
// ends the wait); once download_head_timeout (90 s) has passed since the send: network "download
// response headers timed out". A transport failure: network with the transport's fixed text.
Result<api::Response> send_or_cancel_select(const TransferManager& manager,
                                            std::string_view transfer_id, std::string_view url,
                                            std::optional<std::string> range, std::stop_token stop,
                                            std::optional<std::string> if_range = std::nullopt);

// Reads the reply body into `on_chunk`; `on_tick` runs whenever control_plane_poll has passed
// without body data. The first error of either ends the body with that error; a transport failure
// is network with the transport's fixed text.
Result<void> read_download_body(
    const TransferManager& manager, std::string_view transfer_id, api::Response& response,
    const std::function<Result<void>(std::span<const std::byte>)>& on_chunk,
    const std::function<Result<void>()>& on_tick, std::stop_token stop);

// The longest wait for the next body chunk: chunk_timeout, or the test seam's
// download_body_timeout when set.
Result<std::chrono::nanoseconds> download_body_timeout(const TransferManager& manager,
                                                       std::string_view transfer_id);

// The check both data paths run while a body is quiet (read_download_body's on_tick): a pause
// waits here and restarts the quiet time `last_data`; a cancel or a stop of `stop` ends the body;
// a body quiet for download_body_timeout or longer ends with "download response body timed out".
Result<void> check_quiet_download_body(const TransferManager& manager,
                                       std::string_view transfer_id,
                                       Clock::SteadyTime& last_data, std::stop_token stop);

}  // namespace lanternwick::transfer

#pragma once
// The single-PUT branch of a direct upload: the whole file in one PUT to the plan's signed
// uploadUrl, with its CRC-32 computed from the very bytes sent.
//
// single_put_path, on the job's thread, after the preparation started the sampler:
//   1. control loop: cancelled: the sampler joined, the session deleted (DELETE, outcome dropped),
//      stored cancelled, "transfer cancelled"; paused: mark_pause_state (paused), 250 ms, again;
//      otherwise mark_pause_state (running); the mark follows the control as it is then;
//   2. the URL: state "direct single upload missing upload URL";
//   3. the checked descriptor's size now (fstat on it; "read upload metadata failed: {cause}"):
//      another size than the file's is io "upload file size changed during direct upload" with
//      the sampler joined and no byte sent;
//   4. the body: a single UploadBodyStream over that descriptor from byte 0;
//   5. put_single_cancellable; a failure seen with a cancelled control deletes the session and
//      becomes "transfer cancelled"; a PUT that its body ended for a pause (the bytes it counted
//      taken back) goes back to step 1 and starts again from byte 0, with the URL of the
//      session's status (signed afresh; the old one when the status has none);
//   6. then a "chunk_completed" event of the file size with the PUT's duration, both counters at
//      the file size, transferredBytes stored, and the run's elapsed value set to the PUT time.
// It answers the object's CRC text for the completion. The URL is never renewed here; a URL that
// object storage refuses fails with its server error (403), final for the attempt loop.
//
// put_single_cancellable races the PUT against the stall watchdog (1 s): each tick reads the
// control: cancelled: stored cancelled, "transfer cancelled", the PUT dropped; paused, or bytes
// moved since the last tick: progress noted; otherwise, after stall_limit_seconds whole seconds
// on the manager's clock without progress, network "upload made no progress for {T} seconds" and
// the PUT dropped.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

#include "core/error/error.h"
#include "core/http/http_request.h"
#include "core/transfer/policy/request_watchdog.h"
#include "core/transfer/queue/transfer_manager.h"
#include "core/transfer/upload/put/upload_body_stream.h"
#include "core/transfer/upload/put/upload_direct_run.h"

namespace lanternwick::transfer {

// The stall limit T of an object-storage PUT under the limit L in force (bytes per second), the
// upload's `streams` sharing it: no L (or 0): 300; otherwise per = max(L / max(streams, 1), 1),
// c = ceil(4194304 / per) (1 when per exceeds 4194304), T = max(3c, 270) + 30.
std::uint64_t stall_limit_seconds(std::optional<std::uint64_t> limit_bps, std::uint64_t streams);

// The stall watchdog's tick for a PUT whose progress `counter` shows, as described above; the
// manager must outlive the tick.
RequestWatchdog::Tick put_stall_tick(const TransferManager& manager, std::string transfer_id,
                                     std::uint64_t streams, std::shared_ptr<ByteCounter> counter);

// Builds the PUT's body for the token the PUT runs with, so that a tick that drops the PUT also
// ends any wait inside the body.
using BodyFactory = std::function<std::shared_ptr<api::BodySource>(std::stop_token)>;

Result<void> put_single_cancellable(const TransferManager& manager, std::string_view transfer_id,
                                    std::uint64_t streams, const BodyFactory& body,
                                    std::string_view url, std::string_view content_type,
                                    std::uint64_t length, std::shared_ptr<ByteCounter> counter,
                                    std::stop_token stop = {});

Result<SentObject> single_put_path(DirectUploadRun& run);

}  // namespace lanternwick::transfer

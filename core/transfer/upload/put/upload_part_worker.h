#pragma once
// The part worker of a multipart direct upload: one part PUT to object storage, with its CRC-32
// computed from the very bytes sent.
//
// upload_part_worker, per try (at most the policy's 3):
//   1. try_bytes and try_crc new; the checked descriptor's size now must reach the part's end, else
//      io "upload file ended before expected direct part length" (not retried);
//   2. the body: an UploadBodyStream of the part form over that descriptor, reading into the
//      permit's buffer;
//   3. the PUT raced against the stall watchdog (1 s, put_stall_tick over try_bytes): a cancelled
//      control stores cancelled and ends the try with "transfer cancelled"; no byte moved for the
//      stall limit while not paused ends it with network "upload made no progress for {T} seconds".
// A try whose body ended the PUT because the transfer was paused is no failed try: its bytes are
// taken back, the worker waits while paused (wait_while_paused: stored paused, then running) and
// sends the part again from its start, the try not counted. So no PUT idles through a pause.
// A failed try takes its bytes back out of sent_bytes (saturating at 0); then a cancelled control
// ends the worker with "transfer cancelled"; a 403 from object storage is retried after a re-sign
// of this part, any other error only when retry_class says Retryable; the last try's error ends
// the worker. Between tries: the policy's backoff on the manager's clock, warn "direct upload part
// retry". A re-sign missing the part is state "missing refreshed signed URL for part {n}", one of
// another length "refreshed signed URL length mismatch for part {n}".
// On success: the permit is given back, then one "chunk_completed" event (the part's length, the
// worker's elapsed milliseconds), debug "direct upload part complete", confirmed_bytes grows by
// the length.
//
// Runs on its own thread (a WorkerSet of the dispatch loop) with that set's token: a stop ends
// every wait at once and the worker returns stopped_job_error's error. The signed URL never
// reaches a log line or an error text.

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "core/api/records/upload.h"
#include "core/error/error.h"
#include "core/transfer/policy/retry_policy.h"
#include "core/transfer/queue/transfer_manager.h"
#include "core/transfer/upload/put/upload_body_stream.h"
#include "core/transfer/upload/put/upload_dispatch.h"
#include "core/transfer/upload/put/upload_part_permits.h"
#include "core/transfer/upload/put/upload_source.h"

namespace lanternwick::transfer {

struct PartWorkerInput {
  TransferManager manager;
  std::string transfer_id;
  std::string upload_id;
  std::string content_type;
  std::shared_ptr<const UploadSource> source;
  std::string url;  // signed: secret
  std::uint32_t part_number = 0;
  PartSpan span;
  std::uint64_t streams = 1;
  std::shared_ptr<ByteCounter> sent_bytes;
  std::shared_ptr<ByteCounter> confirmed_bytes;
  RetryPolicy policy = kPartRetryPolicy;
  PartPermit permit;
};

struct PartUploadOutcome {
  std::string etag;
  std::uint32_t part_number = 0;
  std::uint64_t length = 0;
  std::uint64_t elapsed_ms = 1;  // from the worker's start to its success, at least 1
  std::uint32_t crc32 = 0;
};

Result<PartUploadOutcome> upload_part_worker(PartWorkerInput input, std::stop_token stop);

}  // namespace lanternwick::transfer

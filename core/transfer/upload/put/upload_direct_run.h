#pragma once
// This folder (core/transfer/upload/put) moves an upload's bytes to object storage: the source
// file and its paced body stream, the size plan and its parts, the single PUT, the multipart
// dispatch with its part signer and workers, CRC-32 checks, the control-plane requests those use,
// and the progress sampler. It knows the manager only as the handle the job passes down.
//
// DirectUploadRun: the working state of one upload_direct call, shared by its preparation, its
// sending phase (the single PUT or the multipart dispatch) and its completion.
//
// Owned by the call on the upload job's thread. The counters and the sampler's flags are the only
// members other threads touch (body streams, part workers, the sampler, the stall watchdogs): they
// are atomics behind shared pointers. Everything else is read and written by the job's thread
// alone.
//
// Signed URLs (the plan's uploadUrl, part URLs) live only in memory here: they never go to a log
// line, an error text or the store.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/api/records/upload.h"
#include "core/runtime/clock.h"
#include "core/transfer/queue/transfer_manager.h"
#include "core/transfer/upload/put/upload_body_stream.h"
#include "core/transfer/upload/put/upload_crc.h"
#include "core/transfer/upload/put/upload_parts.h"
#include "core/transfer/upload/put/upload_plan.h"
#include "core/transfer/upload/put/upload_progress_sampler.h"
#include "core/transfer/upload/put/upload_source.h"

namespace lanternwick::transfer {

// What the attempt hands to the direct upload.
struct DirectUploadRequest {
  std::string transfer_id;
  // The source as the attempt checked it: every byte sent is read from this descriptor.
  std::shared_ptr<const UploadSource> source;
  std::filesystem::path local_path;
  std::uint64_t file_size = 0;
  std::string upload_id;
  api::DirectUploadInfo plan;  // accepted by validate_r2_part_plan
  // The session's status when the attempt resumes it.
  std::optional<api::UploadStatusResponse> status;
};

struct DirectUploadRun {
  DirectUploadRun(TransferManager manager_handle, DirectUploadRequest request_in,
                  std::stop_token stop_token)
      : manager(std::move(manager_handle)),
        request(std::move(request_in)),
        stop(std::move(stop_token)) {}

  TransferManager manager;
  DirectUploadRequest request;
  std::stop_token stop;  // the job's: a cancellation or the shutdown

  // Parts the service holds, then every part finished in this run; the completion's "parts".
  std::vector<api::CompletedUploadPart> completed_parts;
  CompletedPartSet completed_set;  // the part numbers held at the start
  std::uint64_t uploaded_start = 0;
  std::vector<PartCrc> part_crcs;  // multipart: one per held or finished part
  std::uint64_t workers = 1;
  std::uint64_t bandwidth_limit_bps = 0;  // for the "upload mode selected" event only
  std::shared_ptr<ByteCounter> sent_bytes = std::make_shared<ByteCounter>(0);
  std::shared_ptr<ByteCounter> confirmed_bytes = std::make_shared<ByteCounter>(0);
  Clock::SteadyTime started_at{};
  std::uint64_t signing_elapsed_ms = 0;
  std::uint64_t signed_parts = 0;
  std::uint64_t part_put_elapsed_ms_total = 0;
  std::uint64_t elapsed_ms = 1;  // the "completed" event's duration
  ProgressSamplerTask sampler;   // aborted (and joined) if still running when the run goes

  const api::DirectUploadInfo& plan() const noexcept { return request.plan; }
  const std::string& transfer_id() const noexcept { return request.transfer_id; }
  // Whole milliseconds on the manager's clock since `from`, at least 1.
  std::uint64_t millis_since(Clock::SteadyTime from) const;
};

// What the sending phase hands to the completion.
struct SentObject {
  std::uint64_t bytes_done = 0;
  std::string crc32;  // single PUT: the object's CRC text; multipart: empty (combined later)
};

}  // namespace lanternwick::transfer

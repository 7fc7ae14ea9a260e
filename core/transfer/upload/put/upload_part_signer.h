#pragma once
// The part signer of a multipart direct upload: the signed PUT URLs of one batch of part numbers,
// fetched from the service and matched to the numbers asked.
//
// sign_parts_cancellable is the signing request raced against the control-plane tick (100 ms): a
// tick that finds the transfer cancelled (now stored cancelled) or cannot read its control drops
// the request with that failure; a stop of `stop` drops it with stopped_job_error's.
//
// sign_part_batch answers one URL per asked number, in the asked order: for each number the first
// unused entry of the reply naming it; none is state "missing signed URL for part {n}". Entries
// not asked for, and repeats, are dropped. Content lengths are not compared here: the dispatch
// loop compares them with the part's length before a worker starts.
//
// Blocking; run on a signer thread of the dispatch loop (or the worker that re-signs). Signed URLs
// are secrets: nothing here logs one or puts one in an error text.

#include <chrono>
#include <cstdint>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

#include "core/api/records/upload.h"
#include "core/error/error.h"
#include "core/transfer/queue/transfer_manager.h"

namespace lanternwick::transfer {

struct SignedPartBatch {
  std::vector<std::uint32_t> part_numbers;  // as asked
  std::vector<api::UploadPartUrl> urls;     // one per asked number, in that order
  std::chrono::nanoseconds elapsed{0};      // the request and the matching, on the manager's clock
};

Result<std::vector<api::UploadPartUrl>> sign_parts_cancellable(
    const TransferManager& manager, std::string_view transfer_id, std::string_view upload_id,
    std::span<const std::uint32_t> part_numbers, std::stop_token stop = {});

// The matching step of sign_part_batch (pure).
Result<std::vector<api::UploadPartUrl>> match_signed_urls(
    std::span<const std::uint32_t> part_numbers, std::vector<api::UploadPartUrl> urls);

Result<SignedPartBatch> sign_part_batch(const TransferManager& manager,
                                        std::string_view transfer_id, std::string_view upload_id,
                                        std::vector<std::uint32_t> part_numbers,
                                        std::stop_token stop = {});

}  // namespace lanternwick::transfer

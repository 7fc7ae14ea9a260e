#pragma once
// The arithmetic of a multipart upload's dispatch loop: how many part PUTs run at once, how part
// numbers are cut into signing batches, how many signing requests may be in flight, when the
// queue of signed URLs wants more, and where each part lies in the file.
//
// Signing runs ahead of the workers: up to sign_request_window batch requests are in flight and
// more are started whenever the queue falls to 2 x workers entries or fewer, so a worker rarely
// waits for a URL.
//
// Pure functions; any thread. SignedUrlQueue is a plain container owned by the dispatch loop.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "core/api/records/upload.h"
#include "core/error/error.h"

namespace lanternwick::transfer {

inline constexpr std::uint32_t kMaxPartBatchSize = 100;     // part numbers per signing request
inline constexpr std::uint64_t kDefaultPartWorkers = 4;     // when the tuning says 0
inline constexpr std::uint64_t kMaxPartWorkers = 24;        // part PUTs at once
inline constexpr std::uint64_t kMaxSignRequestWindow = 24;  // signing requests at once

// Part PUTs at once from the download tuning's range_workers: 0 gives 4, else at most 24.
std::uint64_t part_worker_count(std::uint64_t range_workers) noexcept;

// Part numbers per signing request from the plan's maxPartBatchSize: 0 gives 1, else at most 100.
std::uint32_t part_batch_size(std::uint32_t max_part_batch_size) noexcept;

// Signing requests in flight at most: ceil(max(workers, 1) / batch), kept within 1..24 (a batch
// of 0 counts as 1).
std::uint64_t sign_request_window(std::uint64_t workers, std::uint32_t batch) noexcept;

// `parts` cut, in their order, into consecutive runs of `batch` numbers (the last may be shorter;
// none for an empty list). A batch of 0 counts as 1.
std::deque<std::vector<std::uint32_t>> part_batches(std::span<const std::uint32_t> parts,
                                                    std::size_t batch);

// Signed part URLs waiting for a worker, in the order they were signed.
using SignedUrlQueue = std::deque<api::UploadPartUrl>;

// Appends `urls` at the back of `queue`, in their order.
void extend_signed_url_queue(SignedUrlQueue& queue, std::vector<api::UploadPartUrl> urls);

// True when a queue of `queued` URLs should be topped up: at most 2 x max(workers, 1) entries.
bool signed_queue_wants_more(std::size_t queued, std::uint64_t workers) noexcept;

// How many signers to start now, with `running` in flight and `batches_left` batches not yet
// asked for: enough to bring the running count up to max(window, 1), no more than are left.
std::size_t signers_to_start(std::size_t running, std::uint64_t window,
                             std::size_t batches_left) noexcept;

// Where one part lies in the file.
struct PartSpan {
  std::uint64_t offset = 0;  // (part number - 1) x part size
  std::uint64_t length = 0;
  std::uint64_t end = 0;  // offset + length

  friend bool operator==(const PartSpan&, const PartSpan&) = default;
};

// The span of part `part_number` whose length is `length`; state "direct upload part {n}
// overflows" when offset or end do not fit 64 bits.
Result<PartSpan> part_span(std::uint32_t part_number, std::uint64_t part_size,
                           std::uint64_t length);

// A signed URL is usable only for the length it was signed for: state "signed URL length mismatch
// for part {n}" when its contentLength differs from the part's `length`.
Result<void> check_signed_length(const api::UploadPartUrl& url, std::uint64_t length);

}  // namespace lanternwick::transfer

/*
 * Works out the limits and ranges for sending a multipart upload, without keeping any state.
 * Worker count and batch size determine the signing window, and that window, with the signers
 * running and the batches left, determines how many more may start. Zero counts are replaced by 1
 * or a default before they are used as a divisor or a loop step.
 */
#include "core/transfer/upload/put/upload_dispatch.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace lanternwick::transfer {

std::uint64_t part_worker_count(std::uint64_t range_workers) noexcept {
  if (range_workers == 0) return kDefaultPartWorkers;
  return std::min(range_workers, kMaxPartWorkers);
}

std::uint32_t part_batch_size(std::uint32_t max_part_batch_size) noexcept {
  if (max_part_batch_size == 0) return 1;
  return std::min(max_part_batch_size, kMaxPartBatchSize);
}

std::uint64_t sign_request_window(std::uint64_t workers, std::uint32_t batch) noexcept {
  const std::uint64_t w = std::max<std::uint64_t>(workers, 1);
  const std::uint64_t b = std::max<std::uint32_t>(batch, 1);
  // Rounds up without computing w + b - 1, which could wrap. 24 workers with batches of 10 give 2
  // + 1 = 3, and 4 workers with batches of 100 give 0 + 1 = 1.
  const std::uint64_t window = w / b + (w % b != 0 ? 1 : 0);
  return std::clamp<std::uint64_t>(window, 1, kMaxSignRequestWindow);
}

std::deque<std::vector<std::uint32_t>> part_batches(std::span<const std::uint32_t> parts,
                                                    std::size_t batch) {
  // A step of 0 would keep the loop from ever advancing.
  const std::size_t size = std::max<std::size_t>(batch, 1);
  std::deque<std::vector<std::uint32_t>> batches;
  for (std::size_t at = 0; at < parts.size(); at += size) {
    // Five parts in batches of 2 give runs of 2, 2 and 1.
    const std::size_t n = std::min(size, parts.size() - at);
    batches.emplace_back(parts.begin() + at, parts.begin() + at + n);
  }
  return batches;
}

void extend_signed_url_queue(SignedUrlQueue& queue, std::vector<api::UploadPartUrl> urls) {
  queue.insert(queue.end(), std::make_move_iterator(urls.begin()),
               std::make_move_iterator(urls.end()));
}

bool signed_queue_wants_more(std::size_t queued, std::uint64_t workers) noexcept {
  // The upper cap keeps 2 * w from wrapping. With 4 workers, 8 queued URLs still ask for more and
  // 9 do not.
  const std::uint64_t w =
      std::min<std::uint64_t>(std::max<std::uint64_t>(workers, 1), UINT64_MAX / 2);
  return queued <= 2 * w;
}

std::size_t signers_to_start(std::size_t running, std::uint64_t window,
                             std::size_t batches_left) noexcept {
  const std::uint64_t w = std::max<std::uint64_t>(window, 1);
  // Must come before the unsigned subtraction, which would wrap. A window of 3 with 1 running and
  // 5 batches left starts 2.
  if (running >= w) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(w - running, batches_left));
}

Result<PartSpan> part_span(std::uint32_t part_number, std::uint64_t part_size,
                           std::uint64_t length) {
  PartSpan span;
  span.length = length;
  // Part 0 gets the same offset as part 1 instead of wrapping, so this function does not reject
  // it.
  const std::uint64_t before = part_number == 0 ? 0 : std::uint64_t{part_number} - 1;
  // The builtins return true on overflow, and the end is computed only from a valid offset. Part 3
  // with size 10 and length 4 gives offset 20 and end 24.
  if (__builtin_mul_overflow(before, part_size, &span.offset) ||
      __builtin_add_overflow(span.offset, length, &span.end)) {
    return fail(
        CoreError::state("direct upload part " + std::to_string(part_number) + " overflows"));
  }
  return span;
}

Result<void> check_signed_length(const api::UploadPartUrl& url, std::uint64_t length) {
  if (url.content_length == length) return {};
  return fail(
      CoreError::state("signed URL length mismatch for part " + std::to_string(url.part_number)));
}

}  // namespace lanternwick::transfer

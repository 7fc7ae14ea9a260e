/*
 * Asks the service to sign a batch of part numbers under a watchdog, then pairs the reply with the
 * request and times both. sign_part_batch runs the two steps in turn and the first failure ends
 * the batch, so its caller gets either a URL for every number or an error. The re-signing worker
 * calls sign_parts_cancellable alone and has to check the reply itself.
 */
#include "core/transfer/upload/put/upload_part_signer.h"

#include <string>
#include <utility>

#include "core/transfer/queue/job_guards.h"
#include "core/transfer/policy/request_watchdog.h"

namespace lanternwick::transfer {

Result<std::vector<api::UploadPartUrl>> sign_parts_cancellable(
    const TransferManager& manager, std::string_view transfer_id, std::string_view upload_id,
    std::span<const std::uint32_t> part_numbers, std::stop_token stop) {
  const std::string id(transfer_id);
  auto tick = [&manager, id]() -> std::optional<CoreError> {
    if (auto checked = manager.check_cancelled(id); !checked) return std::move(checked.error());
    return std::nullopt;
  };
  auto signed_parts = run_watched<api::SignUploadPartsResponse>(
      stop, manager.timings().control_plane_poll, std::move(tick), [&](std::stop_token token) {
        return manager.api().sign_upload_parts(upload_id, part_numbers, token);
      });
  if (!signed_parts) {
    // Once a stop is requested, whatever error the request ended with is replaced by the job's
    // stop reason.
    if (stop.stop_requested()) return fail(stopped_job_error(manager, transfer_id));
    return fail(std::move(signed_parts.error()));
  }
  return std::move(signed_parts->urls);
}

Result<std::vector<api::UploadPartUrl>> match_signed_urls(
    std::span<const std::uint32_t> part_numbers, std::vector<api::UploadPartUrl> urls) {
  std::vector<bool> used(urls.size(), false);
  std::vector<api::UploadPartUrl> matched;
  matched.reserve(part_numbers.size());
  for (const std::uint32_t number : part_numbers) {
    bool found = false;
    for (std::size_t at = 0; at < urls.size(); ++at) {
      // The mark matters because a taken entry has had its URL moved out. Asked 4, 5 with a reply
      // of 5, 4, 4, number 4 takes the second entry, 5 the first, and the last is dropped.
      if (used[at] || urls[at].part_number != number) continue;
      used[at] = true;
      matched.push_back(std::move(urls[at]));
      found = true;
      break;
    }
    if (!found) {
      return fail(CoreError::state("missing signed URL for part " + std::to_string(number)));
    }
  }
  return matched;
}

Result<SignedPartBatch> sign_part_batch(const TransferManager& manager,
                                        std::string_view transfer_id, std::string_view upload_id,
                                        std::vector<std::uint32_t> part_numbers,
                                        std::stop_token stop) {
  const Clock::SteadyTime started = manager.clock().steady_now();
  // The numbers are only lent as a span until matching has read them; after that they move into
  // the batch.
  auto urls = sign_parts_cancellable(manager, transfer_id, upload_id, part_numbers, stop);
  if (!urls) return fail(std::move(urls.error()));
  auto matched = match_signed_urls(part_numbers, std::move(*urls));
  if (!matched) return fail(std::move(matched.error()));
  SignedPartBatch batch;
  batch.part_numbers = std::move(part_numbers);
  batch.urls = std::move(*matched);
  batch.elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(manager.clock().steady_now() - started);
  return batch;
}

}  // namespace lanternwick::transfer

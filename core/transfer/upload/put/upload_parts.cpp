/*
 * Cleans lists of completed parts and works out from them what an upload still has to send.
 * sort_dedup_parts is the common first step: held_parts runs a plan's or a status' list through it
 * at the start, and final_completed_parts does the same at the end before checking that nothing is
 * absent. From a cleaned list, completed_part_set and collect_part_numbers give the remaining
 * numbers, and held_multipart_bytes gives the starting byte count. The functions share no state.
 */
#include "core/transfer/upload/put/upload_parts.h"

#include <algorithm>
#include <string>

#include "core/api/upload_layout.h"
#include "core/text/utf8.h"
#include "core/transfer/upload/put/upload_plan.h"

namespace lanternwick::transfer {

std::vector<api::CompletedUploadPart> sort_dedup_parts(
    std::span<const api::CompletedUploadPart> parts, std::uint32_t part_count) {
  std::vector<api::CompletedUploadPart> kept;
  kept.reserve(parts.size());
  for (const api::CompletedUploadPart& part : parts) {
    if (part.part_number == 0 || part.part_number > part_count) continue;
    // Only the test uses the trimmed ETag; a kept entry carries its ETag exactly as listed.
    if (text::trim_white_space(part.etag).empty()) continue;
    kept.push_back(part);
  }
  // std::unique drops only neighbouring equals, so the sort must come first. Being stable, it
  // leaves repeats in list order: entries 2a, 1, 2b become 1, 2a, 2b and then 1, 2a.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.part_number < b.part_number; });
  auto last = std::unique(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    return a.part_number == b.part_number;
  });
  kept.erase(last, kept.end());
  return kept;
}

CompletedPartSet completed_part_set(std::span<const api::CompletedUploadPart> parts) {
  CompletedPartSet set;
  set.reserve(parts.size());
  for (const api::CompletedUploadPart& part : parts) set.insert(part.part_number);
  return set;
}

std::vector<std::uint32_t> collect_part_numbers(const CompletedPartSet& held,
                                                std::uint32_t part_count) {
  std::vector<std::uint32_t> pending;
  // The counter is 64 bits wide so that the loop also ends for the largest 32-bit part_count,
  // where a 32-bit counter would wrap to 0 and stay in range.
  for (std::uint64_t n = 1; n <= part_count; ++n) {
    const auto number = static_cast<std::uint32_t>(n);
    if (!held.contains(number)) pending.push_back(number);
  }
  return pending;
}

std::vector<api::CompletedUploadPart> held_parts(const api::DirectUploadInfo& plan,
                                                 const api::UploadStatusResponse* status) {
  // A status that has a plan wins even when its list is empty; the range check below still uses
  // the part count of `plan`.
  const std::vector<api::CompletedUploadPart>& listed = status != nullptr && status->direct_upload
                                                            ? status->direct_upload->completed_parts
                                                            : plan.completed_parts;
  return sort_dedup_parts(listed, plan.part_count);
}

Result<std::uint64_t> held_multipart_bytes(std::span<const api::CompletedUploadPart> held,
                                           std::uint64_t file_size, std::uint64_t part_size,
                                           std::uint32_t part_count) {
  auto lengths = api::validate_part_layout(held, file_size, part_size, part_count);
  if (!lengths) return fail(lengths.error());
  std::uint64_t total = 0;
  // Distinct parts of a valid layout never sum past the file size; saturate all the same.
  for (const std::uint64_t length : *lengths) {
    if (__builtin_add_overflow(total, length, &total)) total = UINT64_MAX;
  }
  return total;
}

std::uint64_t held_single_put_bytes(const api::UploadStatusResponse* status,
                                    std::uint64_t file_size) {
  const auto uploaded = parse_decimal_u64(status);
  // The cap keeps the start within the file: for a file of 100 bytes, a reported 250 gives 100.
  return uploaded ? std::min(file_size, *uploaded) : 0;
}

Result<std::vector<api::CompletedUploadPart>> final_completed_parts(
    std::span<const api::CompletedUploadPart> parts, std::uint32_t part_count) {
  auto cleaned = sort_dedup_parts(parts, part_count);
  // Cleaned numbers are distinct and lie in 1..=part_count, so an equal count proves that each
  // part is present.
  if (cleaned.size() != part_count) {
    return fail(CoreError::state("direct multipart upload has " + std::to_string(cleaned.size()) +
                                 " completed parts, expected " + std::to_string(part_count)));
  }
  return cleaned;
}

}  // namespace lanternwick::transfer

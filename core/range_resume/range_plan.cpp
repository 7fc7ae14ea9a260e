/*
 * Does the arithmetic that divides a download into equal segments, the last possibly shorter, and
 * tracks which are finished. A segment size is chosen first, plan_range_segments turns it into an
 * empty manifest, and the manifest's methods then derive counts and byte bounds from its fields on
 * each call. As those fields may also come from a file, the methods guard against zero sizes and
 * overflow themselves instead of relying on the planner's checks.
 */
#include "core/range_resume/range_plan.h"

#include <algorithm>
#include <limits>
#include <string>

namespace lanternwick::range_resume {
namespace {

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();

// ceil(a / b) for b > 0, without the overflow of (a + b - 1) / b.
constexpr std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) {
  // For example, 10 / 4 gives 2 plus 1 for the remainder, so 3; 8 / 4 stays 2.
  return a / b + (a % b != 0 ? 1 : 0);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Comparing against kMax64 - a cannot itself wrap, unlike testing a + b afterwards.
  return b > kMax64 - a ? kMax64 : a + b;
}

CoreError outside_plan(std::uint32_t index) {
  return CoreError::state("range segment " + std::to_string(index) +
                          " is outside the download plan");
}

}  // namespace

std::uint32_t RangeResumeManifest::segment_count() const noexcept {
  // Zero segments puts every index outside the plan and avoids dividing by zero.
  if (chunk_size == 0) return 0;
  // Clamped before the cast, which would otherwise wrap a huge count to a small one.
  return static_cast<std::uint32_t>(std::min(ceil_div(total_bytes, chunk_size), kMax32));
}

Result<RangeSegment> RangeResumeManifest::segment_bounds(std::uint32_t index) const {
  if (index >= segment_count()) return fail(outside_plan(index));
  // Index 0 is exempt because it is the divisor here, and its offset is 0 anyway.
  if (index != 0 && chunk_size > kMax64 / index) {
    return fail(CoreError::state("range segment offset overflow"));
  }
  const std::uint64_t start = static_cast<std::uint64_t>(index) * chunk_size;
  // The end is inclusive. With 100 total bytes and chunks of 40, segment 2 starts at 80 and ends
  // at min(100, 120) - 1 = 99, which is 20 bytes.
  const std::uint64_t end = std::min(total_bytes, saturating_add(start, chunk_size)) - 1;
  return RangeSegment{index, start, end};
}

Result<bool> RangeResumeManifest::mark_completed(std::uint32_t index) {
  if (index >= segment_count()) return fail(outside_plan(index));
  // False means the index was already recorded, so a repeat changes nothing.
  return completed.insert(index).second;
}

std::uint64_t RangeResumeManifest::completed_bytes() const {
  std::uint64_t sum = 0;
  for (const std::uint32_t index : completed) {
    const auto segment = segment_bounds(index);
    // An index without valid bounds adds nothing to the sum.
    if (segment) sum = saturating_add(sum, segment->end - segment->start + 1);
  }
  return sum;
}

std::uint32_t RangeResumeManifest::completed_count() const noexcept {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(completed.size(), kMax32));
}

bool RangeResumeManifest::matches(std::uint64_t total, std::uint64_t segment_size) const {
  if (version != kManifestVersion || total_bytes != total || chunk_size != segment_size ||
      segment_size == 0) {
    return false;
  }
  const std::uint64_t count = ceil_div(total, segment_size);
  // The set is ascending: its last index is the largest.
  return completed.empty() || *completed.rbegin() < count;
}

std::uint64_t range_segment_size(std::uint64_t range_chunk_size, std::uint64_t total_bytes) {
  const std::uint64_t per_segment = ceil_div(total_bytes, kMaxRangeSegments);
  // The unrounded size already keeps the count within kMaxRangeSegments; rounding up and the
  // larger-of choices below only raise it.
  const std::uint64_t rounded = ceil_div(per_segment, kRangeSegmentGranule) * kRangeSegmentGranule;
  const std::uint64_t size = std::max(rounded, range_chunk_size);
  return size <= kMinRangeSegmentSize ? kMinRangeSegmentSize : size;
}

std::uint32_t range_worker_count(std::uint32_t range_workers) {
  if (range_workers == 0) return kDefaultRangeWorkers;
  return std::min(range_workers, kMaxRangeWorkers);
}

Result<RangeResumeManifest> plan_range_segments(std::uint64_t total_bytes,
                                                std::uint64_t segment_size) {
  if (total_bytes == 0) {
    return fail(CoreError::invalid_input("range download total_bytes must be greater than zero"));
  }
  if (segment_size == 0) {
    return fail(CoreError::invalid_input("range download chunk_size must be greater than zero"));
  }
  // Must follow the zero check, since it divides by segment_size. Passing it means segment_count()
  // never has to clamp a planned manifest.
  if (ceil_div(total_bytes, segment_size) > kMax32) {
    return fail(CoreError::invalid_input("range download requires too many segments"));
  }
  return RangeResumeManifest{kManifestVersion, total_bytes, segment_size, {}};
}

}  // namespace lanternwick::range_resume

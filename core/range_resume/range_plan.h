#pragma once
// The range plan of a large download: the file divided into numbered segments of one size (the
// last one holds the rest), and the record of which segments are already written and synced.
//
// RangeResumeManifest is both the in-memory plan of one ranged attempt and, written as JSON beside
// the part file (core/range_resume/manifest_file.h), what lets a later attempt fetch only the
// missing segments. A record made by plan_range_segments has total_bytes > 0, chunk_size > 0 and at
// most 4294967295 segments; a record read from disk is trusted only when matches() holds for the
// attempt's own total and segment size, so the segment arithmetic never meets a record that does
// not fit.
//
// Plain values and pure functions; the record is not synchronised (a ranged download keeps it
// behind its manifest lock).

#include <cstdint>
#include <set>

#include "core/error/error.h"

namespace lanternwick::range_resume {

// Every record this system creates has this version; no other is trusted.
inline constexpr std::uint8_t kManifestVersion = 1;
// No download is cut into more segments than this...
inline constexpr std::uint64_t kMaxRangeSegments = 4096;
// ...and no segment is smaller than this (8 MiB): below it the per-segment request, sync and
// manifest rewrite cost more than the parallelism gains.
inline constexpr std::uint64_t kMinRangeSegmentSize = 8388608;
// Segment sizes are whole multiples of this (1 MiB).
inline constexpr std::uint64_t kRangeSegmentGranule = 1048576;
// Parallel workers: at most this many, and this many when the setting is 0.
inline constexpr std::uint32_t kMaxRangeWorkers = 24;
inline constexpr std::uint32_t kDefaultRangeWorkers = 4;

// One segment: bytes start..end, both inclusive.
struct RangeSegment {
  std::uint32_t index = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  friend bool operator==(const RangeSegment&, const RangeSegment&) = default;
};

struct RangeResumeManifest {
  std::uint8_t version = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t chunk_size = 0;
  // Indices of the segments completely written and synced; ascending, no duplicates.
  std::set<std::uint32_t> completed;

  // ceil(total_bytes / chunk_size), held to 32 bits; 0 when chunk_size is 0.
  std::uint32_t segment_count() const noexcept;

  // The bytes of segment `index`: state error "range segment {index} is outside the download
  // plan" when index >= segment_count(), "range segment offset overflow" when its start does not
  // fit in 64 bits.
  Result<RangeSegment> segment_bounds(std::uint32_t index) const;

  bool is_completed(std::uint32_t index) const { return completed.contains(index); }

  // Adds `index` to the completed set: true when it was not there yet. The same bounds error as
  // segment_bounds for an index outside the plan.
  Result<bool> mark_completed(std::uint32_t index);

  // The bytes of the completed segments (the last one at its real, possibly shorter, length),
  // saturating at 2^64 - 1.
  std::uint64_t completed_bytes() const;
  std::uint32_t completed_count() const noexcept;

  // True exactly when this record was made by this system for a file of `total` bytes cut into
  // `segment_size` segments: version 1, both sizes equal, every completed index inside the plan.
  // A segment size of 0 never matches.
  bool matches(std::uint64_t total, std::uint64_t segment_size) const;

  friend bool operator==(const RangeResumeManifest&, const RangeResumeManifest&) = default;
};

// The segment size for a file of `total_bytes`, from the download tuning's `range_chunk_size`:
// at least range_chunk_size, large enough for at most 4096 segments (rounded up to whole MiB),
// never below 8 MiB.
std::uint64_t range_segment_size(std::uint64_t range_chunk_size, std::uint64_t total_bytes);

// The number of parallel range workers for the download tuning's `range_workers`: 0 gives 4,
// anything above 24 gives 24.
std::uint32_t range_worker_count(std::uint32_t range_workers);

// A fresh record (version 1, nothing completed). invalid_input "range download total_bytes must be
// greater than zero", "range download chunk_size must be greater than zero" or "range download
// requires too many segments" (2^32 segments or more), checked in that order.
Result<RangeResumeManifest> plan_range_segments(std::uint64_t total_bytes,
                                                std::uint64_t segment_size);

}  // namespace lanternwick::range_resume

#pragma once
// The byte layout of a direct multipart upload: every part but the last is `part_size` bytes, the
// last one holds what remains of the file.
//
// The upload pipeline uses these to size the parts object storage already holds (the sum is the
// byte count already on the server) and to check a single part number before it signs or sends
// it. Both refuse a number outside 1..part_count and a layout whose final part would be empty,
// negative or beyond 64 bits, with state errors:
//   "invalid direct upload part number {n}"
//   "invalid direct upload part layout"
//
// Pure functions; any thread.

#include <cstdint>
#include <span>
#include <vector>

#include "core/api/records/upload.h"
#include "core/error/error.h"

namespace lanternwick::api {

// The byte length of part `part_number`: `part_size` for 1..part_count-1, and
// file_size - part_size * (part_count - 1) for the final part.
Result<std::uint64_t> validate_direct_part_number(std::uint64_t file_size, std::uint64_t part_size,
                                                  std::uint32_t part_count,
                                                  std::uint32_t part_number);

// validate_direct_part_number over `parts`, in their order: one length per part, or the first
// failure alone (never a partial list). An empty list gives an empty list.
Result<std::vector<std::uint64_t>> validate_part_layout(std::span<const CompletedUploadPart> parts,
                                                        std::uint64_t file_size,
                                                        std::uint64_t part_size,
                                                        std::uint32_t part_count);

}  // namespace lanternwick::api

/*
 * Computes part lengths for a multipart upload from the file size, part size and part count. The
 * list form runs the single-part check on each entry, so both apply the same rules.
 */
#include "core/api/upload_layout.h"

#include <string>

namespace lanternwick::api {

Result<std::uint64_t> validate_direct_part_number(std::uint64_t file_size, std::uint64_t part_size,
                                                  std::uint32_t part_count,
                                                  std::uint32_t part_number) {
  // With a part_count of 0 this refuses every number, so the subtraction below cannot wrap.
  if (part_number == 0 || part_number > part_count) {
    return fail(
        CoreError::state("invalid direct upload part number " + std::to_string(part_number)));
  }
  if (part_number < part_count) return part_size;
  // The final part: what the full parts before it leave of the file, which must be something.
  const std::uint64_t before = part_count - 1;
  // For a 25-byte file in 3 parts of 10, `full` is 20 and the last part is 5; a 20-byte file would
  // leave nothing and is refused. The overflow test comes first, so a wrapped product is never
  // compared or subtracted.
  std::uint64_t full = 0;
  if (__builtin_mul_overflow(part_size, before, &full) || full >= file_size) {
    return fail(CoreError::state("invalid direct upload part layout"));
  }
  return file_size - full;
}

Result<std::vector<std::uint64_t>> validate_part_layout(std::span<const CompletedUploadPart> parts,
                                                        std::uint64_t file_size,
                                                        std::uint64_t part_size,
                                                        std::uint32_t part_count) {
  std::vector<std::uint64_t> lengths;
  lengths.reserve(parts.size());
  // A part number listed twice yields two lengths.
  for (const CompletedUploadPart& part : parts) {
    auto length = validate_direct_part_number(file_size, part_size, part_count, part.part_number);
    if (!length) return fail(length.error());
    lengths.push_back(*length);
  }
  return lengths;
}

}  // namespace lanternwick::api

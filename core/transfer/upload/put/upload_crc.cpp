/*
 * Computes CRC-32 values with zlib and folds the CRCs of an upload's parts into one for the whole
 * object. check_part_crcs sorts the entries, verifies that they run from part 1 without a gap,
 * then combines them from left to right. Each step needs the length of the part being appended,
 * since that decides how far the CRC gathered so far is shifted.
 */
#include "core/transfer/upload/put/upload_crc.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace lanternwick::transfer {
namespace {

// zlib takes lengths as signed 64-bit offsets. Combining multiplies the first CRC by x^(8n) modulo
// the polynomial and adds the second; the multiplier of a + b is that of a times that of b, so a
// longer length is applied in two steps.
constexpr std::uint64_t kMaxZlibLength = std::numeric_limits<z_off64_t>::max();

// Passing 0 as the second CRC leaves just the multiplied first one. `length` must not exceed
// kMaxZlibLength, as the cast makes it signed.
std::uint32_t shifted(std::uint32_t crc, std::uint64_t length) noexcept {
  return static_cast<std::uint32_t>(
      ::crc32_combine_op(crc, 0, ::crc32_combine_gen64(static_cast<z_off64_t>(length))));
}

}  // namespace

void Crc32::update(std::span<const std::byte> bytes) noexcept {
  value_ = static_cast<std::uint32_t>(
      ::crc32_z(value_, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

std::uint32_t crc32_of(std::span<const std::byte> bytes) noexcept {
  Crc32 crc;
  crc.update(bytes);
  return crc.value();
}

std::uint32_t combine_crc32(std::uint32_t first, std::uint32_t second,
                            std::uint64_t second_length) noexcept {
  if (second_length <= kMaxZlibLength) {
    return static_cast<std::uint32_t>(
        ::crc32_combine64(first, second, static_cast<z_off64_t>(second_length)));
  }
  const std::uint32_t partly = shifted(first, kMaxZlibLength);
  // `second` is added once, after both shifts; added earlier, it would be shifted too.
  return shifted(partly, second_length - kMaxZlibLength) ^ second;
}

std::string crc32_text(std::uint32_t crc) {
  // Eight digits plus the terminator snprintf writes; the returned string leaves the terminator
  // out. 0x1f gives "0000001f".
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(crc));
  return std::string(text, 8);
}

Result<std::string> check_part_crcs(std::vector<PartCrc> entries, std::uint32_t part_count) {
  std::stable_sort(entries.begin(), entries.end(), [](const PartCrc& a, const PartCrc& b) {
    return a.part_number < b.part_number;
  });
  // std::unique only compares neighbours, so it depends on the sort above. The entry given first
  // wins, even when a duplicate carries another length or CRC.
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const PartCrc& a, const PartCrc& b) {
                              return a.part_number == b.part_number;
                            }),
                entries.end());
  // Counting after the duplicates are gone keeps them from standing in for a missing part: parts
  // 1, 2, 2 with a count of 3 fail here as 2 entries.
  if (entries.size() != part_count) {
    return fail(CoreError::state("direct multipart upload has " + std::to_string(entries.size()) +
                                 " part CRCs, expected " + std::to_string(part_count)));
  }
  // Reached only with a part_count of 0; it also protects the front() calls below.
  if (entries.empty()) return fail(CoreError::state("direct multipart upload has no part CRCs"));
  if (entries.front().part_number != 1) {
    return fail(CoreError::state("direct multipart upload CRCs must start at part 1"));
  }
  std::uint32_t crc = entries.front().crc32;
  for (std::size_t at = 1; at < entries.size(); ++at) {
    // Index `at` must hold part at + 1. For parts 1, 2, 4 with a count of 3, index 2 holds part 4
    // and the error names part 3.
    const std::uint64_t expected = at + 1;
    if (entries[at].part_number != expected) {
      return fail(CoreError::state("direct multipart upload missing CRC for part " +
                                   std::to_string(expected)));
    }
    crc = combine_crc32(crc, entries[at].crc32, entries[at].length);
  }
  return crc32_text(crc);
}

}  // namespace lanternwick::transfer

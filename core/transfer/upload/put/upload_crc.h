#pragma once
// CRC-32 of upload data (CRC-32/ISO-HDLC, the IEEE 802.3 polynomial, as zlib computes it) and the
// whole-object CRC of a multipart upload, combined from the CRCs of its parts without reading the
// file again.
//
// The object's CRC goes to the service as 8 lower-case hexadecimal digits with leading zeros.
//
// Crc32 is a plain value: one thread at a time (a body stream shared with its creator puts it
// behind a mutex). The functions are pure; any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/error/error.h"

namespace lanternwick::transfer {

class Crc32 {
 public:
  void update(std::span<const std::byte> bytes) noexcept;
  std::uint32_t value() const noexcept { return value_; }

 private:
  std::uint32_t value_ = 0;  // the CRC of the empty input
};

// The CRC-32 of `bytes`.
std::uint32_t crc32_of(std::span<const std::byte> bytes) noexcept;

// The CRC-32 of A followed by B from crc(A), crc(B) and B's length; any 64-bit length.
std::uint32_t combine_crc32(std::uint32_t first, std::uint32_t second,
                            std::uint64_t second_length) noexcept;

// `crc` as 8 lower-case hexadecimal digits, zero-padded: 0x00abcdef -> "00abcdef".
std::string crc32_text(std::uint32_t crc);

// The CRC-32 of one part of a multipart upload, held or sent in this run.
struct PartCrc {
  std::uint64_t length = 0;
  std::uint32_t part_number = 0;
  std::uint32_t crc32 = 0;

  friend bool operator==(const PartCrc&, const PartCrc&) = default;
};

// The object's CRC text from one entry per part. The entries are sorted by part number (stable)
// and the later of equal numbers dropped; then, state errors:
//   "direct multipart upload has {entries} part CRCs, expected {part count}"
//   "direct multipart upload has no part CRCs"
//   "direct multipart upload CRCs must start at part 1"
//   "direct multipart upload missing CRC for part {i}"  (the first i whose entry is not part i)
Result<std::string> check_part_crcs(std::vector<PartCrc> entries, std::uint32_t part_count);

}  // namespace lanternwick::transfer

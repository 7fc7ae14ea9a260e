/*
 * Reads parts of an upload back from its source file and computes the CRC of each. One helper
 * handles a single part: it validates the part against the layout, derives its byte range,
 * confirms that the file still reaches that far, then hashes block by block with the checkpoint
 * consulted before each read. The public functions wrap it for one part or a list, and a failure
 * ends the call without partial results.
 */
#include "core/transfer/upload/put/upload_held_crc.h"

#include <algorithm>

#include "core/api/upload_layout.h"

namespace lanternwick::transfer {
namespace {

Result<PartCrc> crc_part_with(std::vector<std::byte>& buffer, const UploadSource& source,
                              std::uint64_t file_size, std::uint64_t part_size,
                              std::uint32_t part_count, std::uint32_t part_number,
                              const UploadCheckpoint& checkpoint) {
  auto length = api::validate_direct_part_number(file_size, part_size, part_count, part_number);
  if (!length) return fail(length.error());
  auto current = source.current_size();
  if (!current) return fail(current.error());

  std::uint64_t offset = 0;
  std::uint64_t end = 0;
  // The subtraction needs a part number of at least 1, hence the validation first. With 8 MiB
  // parts, part 3 starts at 16 MiB.
  if (__builtin_mul_overflow(std::uint64_t{part_number} - 1, part_size, &offset) ||
      __builtin_add_overflow(offset, *length, &end)) {
    return fail(CoreError::state("direct upload CRC range overflows"));
  }
  // Checked against the size now, not `file_size`, so a shortened file fails before any block is
  // read. A file that has grown passes, as only this range matters.
  if (*current < end) {
    return fail(CoreError::io("upload file ended before expected direct upload CRC range"));
  }

  // A 10 MiB part is read as 4, 4 and 2 MiB when each read is filled. A zero length still gives a
  // block of 1, but the loop is skipped and the CRC is that of empty input.
  const std::uint64_t block =
      std::min<std::uint64_t>(std::max<std::uint64_t>(*length, 1), kUploadReadBlock);
  // The buffer only grows, so a shorter part after a longer one uses just its front.
  if (buffer.size() < block) buffer.resize(static_cast<std::size_t>(block));
  Crc32 crc;
  std::uint64_t at = offset;
  std::uint64_t remaining = *length;
  while (remaining > 0) {
    if (checkpoint) {
      auto held = checkpoint();
      if (!held) return fail(held.error());
    }
    const auto want = static_cast<std::size_t>(std::min(remaining, block));
    auto got = source.read_at(std::span<std::byte>(buffer.data(), want), at);
    if (!got) return fail(got.error());
    // Without this, a file truncated during the read would leave `remaining` unchanged and the
    // loop would not end.
    if (*got == 0) {
      return fail(CoreError::io("upload file ended before expected direct upload CRC bytes"));
    }
    // A read may return less than asked, so the hash, position and remainder all advance by the
    // bytes received.
    crc.update(std::span<const std::byte>(buffer.data(), *got));
    at += *got;
    remaining -= *got;
  }
  return PartCrc{*length, part_number, crc.value()};
}

}  // namespace

Result<PartCrc> crc_completed_part(const UploadSource& source, std::uint64_t file_size,
                                   std::uint64_t part_size, std::uint32_t part_count,
                                   std::uint32_t part_number, const UploadCheckpoint& checkpoint) {
  std::vector<std::byte> buffer;
  return crc_part_with(buffer, source, file_size, part_size, part_count, part_number, checkpoint);
}

Result<std::vector<PartCrc>> crc_completed_parts(const UploadSource& source,
                                                 std::span<const api::CompletedUploadPart> held,
                                                 std::uint64_t file_size, std::uint64_t part_size,
                                                 std::uint32_t part_count,
                                                 const UploadCheckpoint& checkpoint) {
  // Shared by all parts in the list, which avoids an allocation for each one.
  std::vector<std::byte> buffer;
  std::vector<PartCrc> crcs;
  crcs.reserve(held.size());
  // A part listed twice is read twice and gives two entries; check_part_crcs drops such
  // duplicates.
  for (const api::CompletedUploadPart& part : held) {
    auto crc = crc_part_with(buffer, source, file_size, part_size, part_count, part.part_number,
                             checkpoint);
    if (!crc) return fail(crc.error());
    crcs.push_back(*crc);
  }
  return crcs;
}

}  // namespace lanternwick::transfer

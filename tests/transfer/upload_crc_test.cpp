// CRC-32 of upload data: the accumulator, the combination of part CRCs into the object's CRC,
// its text, and the CRC of held parts read again from the open source.

#include "core/transfer/upload/put/upload_crc.h"

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/transfer/upload/put/upload_held_crc.h"
#include "core/transfer/upload/put/upload_source.h"
#include "tests/support/temp_dir.h"

namespace lanternwick::transfer {
namespace {

// Part CRCs are checked against zlib, which serves as the independent reference for both whole
// buffers and combinations. The first tests work on values in memory: the accumulator, its text
// form, and the folding of a part list into one CRC. That folding depends on each part's number
// and exact length, so the tests vary order, gaps, repeats and very large lengths. The fixture at
// the end writes a real file and reads completed parts back through an open source, where a
// checkpoint can stop the read. Its results feed the same folding, which ties the two halves
// together.
constexpr std::uint64_t kGiB = 1073741824;

// The fixed seed makes the data the same in every run. Each byte is the low 8 bits of one
// generator draw.
std::vector<std::byte> random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<std::byte> bytes(n);
  for (auto& b : bytes) b = static_cast<std::byte>(gen());
  return bytes;
}

std::uint32_t zlib_crc(std::span<const std::byte> bytes) {
  return static_cast<std::uint32_t>(
      ::crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

TEST(Crc32, IsIsoHdlcAndWrittenAsEightDigits) {
  const std::string check = "123456789";
  EXPECT_EQ(crc32_of(std::as_bytes(std::span(check))), 0xCBF43926u);
  Crc32 split;
  // The split after 4 of the 9 bytes proves that the state carries over between updates.
  split.update(std::as_bytes(std::span(check).first(4)));
  split.update(std::as_bytes(std::span(check).subspan(4)));
  EXPECT_EQ(split.value(), 0xCBF43926u);
  EXPECT_EQ(Crc32().value(), 0u);

  EXPECT_EQ(crc32_text(0xCBF43926u), "cbf43926");
  EXPECT_EQ(crc32_text(0x0000abcdu), "0000abcd");
  EXPECT_EQ(crc32_text(0), "00000000");
}

TEST(CheckPartCrcs, CombinesToTheWholeFileCrc) {
  const auto data = random_bytes(1000003, 7);
  // 1000003 bytes make three full parts of 262144 and a last one of 213571, so the short part has
  // to be combined with its own length.
  const std::uint64_t part_size = 262144;
  std::vector<PartCrc> parts;
  for (std::uint64_t offset = 0, n = 1; offset < data.size(); offset += part_size, ++n) {
    const auto slice = std::span(data).subspan(offset, std::min(part_size, data.size() - offset));
    parts.push_back({slice.size(), static_cast<std::uint32_t>(n), zlib_crc(slice)});
  }
  // Workers finish in any order.
  std::swap(parts.front(), parts.back());
  // After the swap the short part 4 stands first in the list. The result is right only if the
  // parts are put in order of their numbers before they are combined.
  EXPECT_EQ(check_part_crcs(parts, 4), crc32_text(zlib_crc(data)));
}

TEST(CheckPartCrcs, LengthsBeyond32BitsCombineExactly) {
  // Parts of the largest size, whose offsets cross 2 GiB and 4 GiB. Folding left (as the upload
  // does) must equal the same CRCs grouped from the right, which only agrees when no length is cut
  // to 32 bits.
  const std::vector<PartCrc> parts = {
      {5 * kGiB, 1, 0x12345678u}, {5 * kGiB, 2, 0x9abcdef0u}, {kGiB + 17, 3, 0x0badf00du}};
  // Parts 2 and 3 are joined first, then appended to part 1 with their summed length of 6 GiB +
  // 17.
  const uLong right = ::crc32_combine64(parts[1].crc32, parts[2].crc32, parts[2].length);
  const uLong whole = ::crc32_combine64(parts[0].crc32, right, parts[1].length + parts[2].length);
  EXPECT_EQ(check_part_crcs(parts, 3), crc32_text(static_cast<std::uint32_t>(whole)));
  // Guards the test itself: 5 GiB cut to 32 bits is 1 GiB, and these CRCs must give another result
  // with that length, or the check above could not notice a cut.
  const uLong truncated = ::crc32_combine64(
      ::crc32_combine64(parts[0].crc32, parts[1].crc32, static_cast<std::uint32_t>(5 * kGiB)),
      parts[2].crc32, parts[2].length);
  EXPECT_NE(whole, truncated);
}

TEST(CombineCrc32, AcceptsEvery64BitLength) {
  const std::uint64_t quarter = std::uint64_t{1} << 62;
  const std::uint64_t length = (std::uint64_t{1} << 63) + 5;
  // A length of 2^63 + 5 does not fit zlib's signed 64-bit offset, so the reference takes two
  // steps. Combining with a CRC of 0 only shifts the first CRC by 2^62 bytes; the second step
  // covers the remaining 2^62 + 5 and brings in the second CRC.
  const uLong expected =
      ::crc32_combine64(::crc32_combine64(0xdeadbeefu, 0, quarter), 0x01020304u, length - quarter);
  EXPECT_EQ(combine_crc32(0xdeadbeefu, 0x01020304u, length), expected);
}

TEST(CheckPartCrcs, RefusesIncompleteLists) {
  auto entries = [](std::vector<std::uint32_t> numbers) {
    std::vector<PartCrc> out;
    for (const auto n : numbers) out.push_back({10, n, n});
    return out;
  };
  // The order of the checks shows in the messages. Parts 1, 1, 2 count as 2 because repeats are
  // dropped before counting. Parts 2, 3 have the right count and fail on the start, and 1, 2, 4
  // pass both and fail on the gap at 3.
  const std::vector<std::tuple<std::vector<std::uint32_t>, std::uint32_t, std::string>> cases = {
      {{1, 2, 4}, 3, "direct multipart upload missing CRC for part 3"},
      {{2, 3}, 2, "direct multipart upload CRCs must start at part 1"},
      {{1, 2}, 3, "direct multipart upload has 2 part CRCs, expected 3"},
      {{1, 1, 2}, 3, "direct multipart upload has 2 part CRCs, expected 3"},
      {{}, 0, "direct multipart upload has no part CRCs"},
      {{}, 2, "direct multipart upload has 0 part CRCs, expected 2"},
  };
  for (const auto& [numbers, count, message] : cases) {
    EXPECT_EQ(check_part_crcs(entries(numbers), count).error(), CoreError::state(message))
        << message;
  }
}

TEST(CheckPartCrcs, KeepsTheFirstOfRepeatedParts) {
  const std::vector<PartCrc> parts = {{4, 1, 0x11111111u}, {4, 1, 0x22222222u}};
  EXPECT_EQ(check_part_crcs(parts, 1), "11111111");
}

class HeldCrcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data_.data()),
              static_cast<std::streamsize>(data_.size()));
  }

  UploadSource open() {
    auto source = open_upload_source(path_, data_.size());
    EXPECT_TRUE(source) << source.error().display();
    return std::move(*source);
  }

  // Three parts; the first two are larger than one 4 MiB read block.
  static constexpr std::uint64_t kPartSize = 4194304 + 1000;
  static constexpr std::uint32_t kParts = 3;
  // Declared before path_, whose initialiser uses it.
  lanternwick::testing::TempDir dir_;
  std::filesystem::path path_ = dir_ / "clip.bin";
  // Two full parts and a last one of 333 bytes.
  std::vector<std::byte> data_ = random_bytes(2 * kPartSize + 333, 11);
};

TEST_F(HeldCrcTest, HeldAndSentPartsCombineToTheFileCrc) {
  const UploadSource source = open();
  int checkpoints = 0;
  const UploadCheckpoint count = [&]() -> Result<void> {
    ++checkpoints;
    return {};
  };
  // Part 2 is left out, so the CRCs of the held parts alone have a gap.
  const std::vector<api::CompletedUploadPart> held = {{1, "\"a\""}, {3, "\"c\""}};
  auto crcs = crc_completed_parts(source, held, data_.size(), kPartSize, kParts, count);
  ASSERT_TRUE(crcs) << crcs.error().display();
  ASSERT_EQ(crcs->size(), 2u);
  EXPECT_EQ((*crcs)[0], (PartCrc{kPartSize, 1, zlib_crc(std::span(data_).first(kPartSize))}));
  EXPECT_EQ((*crcs)[1].length, 333u);
  EXPECT_EQ(checkpoints, 3);  // two blocks for part 1, one for part 3

  // Part 2 as a worker would have sent it.
  crcs->push_back({kPartSize, 2, zlib_crc(std::span(data_).subspan(kPartSize, kPartSize))});
  // The list now runs 1, 3, 2, as when a sent part is added after the held ones.
  EXPECT_EQ(check_part_crcs(*crcs, kParts), crc32_text(zlib_crc(data_)));
}

TEST_F(HeldCrcTest, StopsAtTheCheckpointAndAtBadLayouts) {
  const UploadSource source = open();
  const UploadCheckpoint cancelled = [] {
    return Result<void>(fail(CoreError::state("transfer cancelled")));
  };
  EXPECT_EQ(crc_completed_part(source, data_.size(), kPartSize, kParts, 1, cancelled).error(),
            CoreError::state("transfer cancelled"));
  EXPECT_EQ(crc_completed_part(source, data_.size(), kPartSize, kParts, 4, {}).error(),
            CoreError::state("invalid direct upload part number 4"));
  // With a total of only two part sizes, a third part would start at the end of the file and have
  // no bytes.
  EXPECT_EQ(crc_completed_part(source, 2 * kPartSize, kPartSize, kParts, 3, {}).error(),
            CoreError::state("invalid direct upload part layout"));
  // The part size is 2^63 and part 2 is not the last of three, so it would run from 2^63 to 2^64,
  // one more than 64 bits can hold.
  EXPECT_EQ(crc_completed_part(source, UINT64_MAX, UINT64_MAX / 2 + 1, kParts, 2, {}).error(),
            CoreError::state("direct upload CRC range overflows"));
}

TEST_F(HeldCrcTest, RefusesAFileTruncatedSinceItWasOpened) {
  const UploadSource source = open();
  // Part 1 is still whole, while part 2 has 10 bytes left. The cut comes after open(), so it is
  // the read that meets it and not the opening.
  std::filesystem::resize_file(path_, kPartSize + 10);
  EXPECT_TRUE(crc_completed_part(source, data_.size(), kPartSize, kParts, 1, {}));
  EXPECT_EQ(crc_completed_part(source, data_.size(), kPartSize, kParts, 2, {}).error(),
            CoreError::io("upload file ended before expected direct upload CRC range"));
}

}  // namespace
}  // namespace lanternwick::transfer

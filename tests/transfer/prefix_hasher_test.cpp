// The ranged download's digest: the blocks the workers hand over are hashed from memory, whatever
// no block holds is read from the file, and the digest is the file's whichever way its bytes came.

#include "core/transfer/download/prefix_hasher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/fake_quarrytide.h"
#include "tests/support/fault_file_ops.h"
#include "tests/support/temp_dir.h"
#include "tests/transfer/download_fixture.h"

namespace lanternwick::transfer {
namespace {

using lanternwick::testing::FaultFileOps;

constexpr std::uint64_t kMiB = 1024 * 1024;

// The bytes offset..offset+size-1 of `content` in a block buffer, as a range worker holds them.
std::vector<std::byte> block_of(const std::string& content, std::uint64_t offset,
                                std::size_t size) {
  std::vector<std::byte> block(kDownloadBlockSize);
  std::memcpy(block.data(), content.data() + offset, size);
  return block;
}

TEST(PrefixHasher, HashesTheHandedBlocksAndReadsOnlyWhatNoBlockHolds) {
  struct Row {
    const char* name;
    std::uint64_t size;
    std::vector<std::uint64_t> blocks;  // 1 MiB blocks handed over, by index, in this order
    int reads;                          // reads of the file, the one that finds its end included
    std::vector<std::uint64_t> refused;  // blocks left to their worker
  };
  const std::uint64_t odd = 10 * kMiB + 3;  // ten blocks and one of 3 bytes
  const Row rows[] = {
      {"every block, out of order", odd, {3, 0, 1, 2, 10, 9, 4, 5, 6, 7, 8}, 1, {}},
      {"a gap read from the file", odd, {0, 1, 2, 5, 6, 7, 8, 9, 10}, 3, {}},
      {"no block: an earlier attempt's file", odd, {}, 12, {}},
      {"beyond the kept cap", 50 * kMiB, [] {
         std::vector<std::uint64_t> later;
         for (std::uint64_t i = 1; i < 50; ++i) later.push_back(i);
         return later;
       }(),
       3, {49}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    lanternwick::testing::TempDir dir;
    const std::string content = testing::pattern_bytes(row.size);
    testing::write_file(dir / "part", content);
    FaultFileOps ops;
    std::uint64_t seen = 0;
    std::vector<std::uint64_t> refused;
    {
      PrefixHasher hasher(dir / "part", ops, [&](std::uint64_t n) { seen = n; });
      // Nothing is advanced until every block is handed over: block 0 missing, the hash cannot
      // start, so what is kept (and refused) does not depend on the hashing thread's pace.
      for (const std::uint64_t index : row.blocks) {
        const std::uint64_t offset = index * kMiB;
        const auto size = static_cast<std::size_t>(std::min(kMiB, row.size - offset));
        auto block = block_of(content, offset, size);
        const std::byte* before = block.data();
        hasher.take(offset, block, size);
        ASSERT_EQ(block.size(), kDownloadBlockSize);
        if (block.data() == before) refused.push_back(index);
      }
      hasher.advance(row.size);
      auto digest = hasher.finish({}, {});
      ASSERT_TRUE(digest.has_value()) << digest.error().display();
      EXPECT_EQ(*digest, lanternwick::testing::sha256_hex(content));
    }
    EXPECT_EQ(ops.calls(FaultFileOps::Op::read), row.reads);
    EXPECT_EQ(refused, row.refused);
    EXPECT_EQ(seen, row.size);
  }
}

TEST(PrefixHasher, ABlockThatStartsBelowTheHashIsHashedFromWhereTheHashStands) {
  // The hash has read 1.5 MiB of a kept segment when the block of bytes 1..2 MiB comes.
  lanternwick::testing::TempDir dir;
  const std::string content = testing::pattern_bytes(3 * kMiB);
  testing::write_file(dir / "part", content);
  FaultFileOps ops;
  std::atomic<std::uint64_t> seen{0};
  PrefixHasher hasher(dir / "part", ops, [&](std::uint64_t n) { seen = n; });
  hasher.advance(kMiB + kMiB / 2);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (seen.load() < kMiB + kMiB / 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(seen.load(), kMiB + kMiB / 2);
  auto block = block_of(content, kMiB, kMiB);
  hasher.take(kMiB, block, kMiB);
  auto digest = hasher.finish({}, {});
  ASSERT_TRUE(digest.has_value()) << digest.error().display();
  EXPECT_EQ(*digest, lanternwick::testing::sha256_hex(content));
}

}  // namespace
}  // namespace lanternwick::transfer

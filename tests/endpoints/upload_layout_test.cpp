#include "core/api/upload_layout.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace lanternwick::api {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

std::vector<CompletedUploadPart> parts(std::initializer_list<std::uint32_t> numbers) {
  std::vector<CompletedUploadPart> out;
  for (std::uint32_t n : numbers) out.push_back({n, "\"e" + std::to_string(n) + "\""});
  return out;
}

TEST(UploadLayout, FullPartsThenTheRemainder) {
  auto lengths = validate_part_layout(parts({1, 2, 3}), 10 * kMiB, 4 * kMiB, 3);
  ASSERT_TRUE(lengths.has_value()) << lengths.error().display();
  EXPECT_EQ(*lengths, (std::vector<std::uint64_t>{4 * kMiB, 4 * kMiB, 2 * kMiB}));

  // In the order given, whatever it is; an empty list is an empty layout.
  EXPECT_EQ(*validate_part_layout(parts({3, 1}), 10 * kMiB, 4 * kMiB, 3),
            (std::vector<std::uint64_t>{2 * kMiB, 4 * kMiB}));
  EXPECT_TRUE(validate_part_layout({}, 10 * kMiB, 4 * kMiB, 3)->empty());
  // A final part of exactly part size, and a plan of one part.
  EXPECT_EQ(*validate_direct_part_number(12 * kMiB, 4 * kMiB, 3, 3), 4 * kMiB);
  EXPECT_EQ(*validate_direct_part_number(7, 7, 1, 1), 7u);
}

TEST(UploadLayout, RefusesNumbersOutsideThePlanAndEmptyFinalParts) {
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  const struct {
    std::vector<CompletedUploadPart> parts;
    std::uint64_t file_size;
    std::uint64_t part_size;
    std::uint32_t part_count;
    const char* display;
  } cases[] = {
      {parts({1, 2, 3}), 8 * kMiB, 4 * kMiB, 3, "state error: invalid direct upload part layout"},
      {parts({2}), 4 * kMiB, 4 * kMiB, 2, "state error: invalid direct upload part layout"},
      {parts({1, 4}), 10 * kMiB, 4 * kMiB, 3, "state error: invalid direct upload part number 4"},
      {parts({0}), 10 * kMiB, 4 * kMiB, 3, "state error: invalid direct upload part number 0"},
      // The full parts before the last would need more than 64 bits.
      {parts({3}), huge, huge / 2 + 1, 3, "state error: invalid direct upload part layout"},
      // The first failure wins; nothing of the list is kept.
      {parts({1, 5, 3}), 8 * kMiB, 4 * kMiB, 3, "state error: invalid direct upload part number 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    auto lengths = validate_part_layout(c.parts, c.file_size, c.part_size, c.part_count);
    ASSERT_FALSE(lengths.has_value());
    EXPECT_EQ(lengths.error().display(), c.display);
  }
  EXPECT_EQ(validate_direct_part_number(10, 4, 0, 1).error().display(),
            "state error: invalid direct upload part number 1");
}

}  // namespace
}  // namespace lanternwick::api

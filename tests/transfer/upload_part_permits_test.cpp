// The part permits of a multipart upload: slots given back, and slots let go by a worker that
// ended without storing its part, which the dispatch loop must hear of before it starts another.

#include <gtest/gtest.h>

#include <optional>
#include <stop_token>
#include <utility>

#include "core/transfer/upload/put/upload_part_permits.h"

namespace lanternwick::transfer {
namespace {

TEST(PartPermits, ASlotLetGoWithoutReleaseMarksThePermitsAbandoned) {
  PartPermits permits(2);
  std::optional<PartPermit> stored = permits.acquire({});
  std::optional<PartPermit> failed = permits.acquire({});
  ASSERT_TRUE(stored && failed);
  EXPECT_EQ(permits.available(), 0u);

  // A stored part gives its slot back; a moved-from permit holds nothing to let go.
  PartPermit moved = std::move(*stored);
  stored.reset();
  moved.release();
  EXPECT_EQ(permits.available(), 1u);
  EXPECT_FALSE(permits.abandoned());

  // A worker that fails lets its permit go with it: the slot is free and the loss is known.
  failed.reset();
  EXPECT_EQ(permits.available(), 2u);
  EXPECT_TRUE(permits.abandoned());
}

}  // namespace
}  // namespace lanternwick::transfer

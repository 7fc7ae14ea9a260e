// The part permits of a multipart upload: slots given back, slots let go by a worker that ended
// without storing its part, which the dispatch loop must hear of before it starts another, and the
// limit below the slot count that the loop sets for the upload's rate.

#include <gtest/gtest.h>

#include <chrono>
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

TEST(PartPermits, TheLimitHoldsBackTheNextPermitsAndTakesNoneBack) {
  PartPermits permits(3);
  const auto now = [] { return std::chrono::steady_clock::now(); };
  std::optional<PartPermit> first = permits.acquire({});
  std::optional<PartPermit> second = permits.acquire({});
  ASSERT_TRUE(first && second);

  // Two are out and the limit falls to one: both stay out, no third is given.
  permits.set_limit(1);
  EXPECT_EQ(permits.in_use(), 2u);
  EXPECT_FALSE(permits.acquire({}, now()));
  first->release();
  EXPECT_FALSE(permits.acquire({}, now())) << "one is still out";
  second->release();
  std::optional<PartPermit> alone = permits.acquire({}, now());
  ASSERT_TRUE(alone);
  EXPECT_FALSE(permits.acquire({}, now()));

  // A limit above the slots gives every slot, and no more.
  permits.set_limit(10);
  std::optional<PartPermit> more = permits.acquire({}, now());
  std::optional<PartPermit> last = permits.acquire({}, now());
  EXPECT_TRUE(more && last);
  EXPECT_FALSE(permits.acquire({}, now()));
  EXPECT_EQ(permits.in_use(), 3u);
}

}  // namespace
}  // namespace lanternwick::transfer

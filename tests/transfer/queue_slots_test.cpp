// The 10,000 queue slots: all or nothing, never waiting, given back by their permits.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/transfer/queue/queue_slots.h"
#include "tests/transfer/manager_fixture.h"

namespace lanternwick::transfer::testing {
namespace {

// Checks that queue slots are reserved as a whole or not at all, and that they return through the
// permits that hold them. The first test goes through the manager and its full capacity, following
// the free count after each step. The second uses a small QueueSlots directly, so that threads can
// compete for it.
class QueueSlotsTest : public ManagerTest {};

TEST_F(QueueSlotsTest, AFullQueueRefusesTheWholeRequestAndNamesItsCapacity) {
  auto taken = manager_->reserve_queue_slots(9999);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->size(), 9999u);
  EXPECT_EQ(manager_->queue_slots_available(), 1u);

  auto two = manager_->reserve_queue_slots(2);
  ASSERT_FALSE(two.has_value());
  EXPECT_TRUE(two.error().is(ErrorKind::InvalidInput));
  EXPECT_EQ(two.error().display(),
            "invalid input: the transfer queue is full (10000 active files); wait for work to "
            "finish or clear stopped transfers before adding more");
  EXPECT_EQ(manager_->queue_slots_available(), 1u) << "a refused request keeps no slot";

  auto one = manager_->reserve_queue_slots(1);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(manager_->queue_slots_available(), 0u);
  EXPECT_TRUE(manager_->reserve_queue_slots(0).has_value()) << "nothing asked, nothing refused";

  // One slot returns here and 999 with the shrink from 9999 to 9000, which makes 1000 free. The
  // explicit release adds one more, and its repeat adds none.
  one->clear();
  taken->resize(9000);  // 999 permits dropped
  EXPECT_EQ(manager_->queue_slots_available(), 1000u);
  taken->front().release();
  taken->front().release();  // idempotent
  EXPECT_EQ(manager_->queue_slots_available(), 1001u);
}

TEST(QueueSlots, RacingReservationsNeverKeepPartOfTheirSlots) {
  QueueSlots slots(100);
  std::atomic<int> granted{0};
  std::vector<std::vector<QueueSlotPermit>> held(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      auto r = slots.reserve(30);
      // Each thread writes its own element of held, so no lock is needed.
      if (r) {
        held[static_cast<std::size_t>(i)] = std::move(*r);
        granted.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  // Three grants of 30 fit in 100 and leave 10. A refused thread that kept part of its request
  // would lower that remainder.
  EXPECT_EQ(granted.load(), 3);
  EXPECT_EQ(slots.available(), 10u);
  held.clear();
  EXPECT_EQ(slots.available(), 100u);
}

}  // namespace
}  // namespace lanternwick::transfer::testing

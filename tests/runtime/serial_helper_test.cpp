#include "core/runtime/serial_helper.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace lanternwick {
namespace {

// A step that holds its helper until the test lets it go.
struct Gate {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();

  std::function<void()> step() {
    return [this] {
      entered.set_value();
      released.wait();
    };
  }
};

TEST(SerialHelper, StepsRunInOrderOnOneThreadWhileTheCallerGoesOn) {
  SerialHelper first;
  SerialHelper second;
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  Gate gate;
  first.post(gate.step());
  gate.entered.get_future().wait();
  // Handed while the helper is held: post() returns at once and the steps queue behind it.
  for (int i = 0; i < 5; ++i) {
    first.post([&, i] {
      {
        std::lock_guard lock(mutex);
        order.push_back(i);
        threads.push_back(std::this_thread::get_id());
      }
      // A step handing on to the next stage, as the upload batch's saver hands to its starter.
      second.post([&, i] {
        std::lock_guard lock(mutex);
        order.push_back(10 + i);
      });
    });
  }
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(order.empty());
  }
  gate.release.set_value();
  first.drain();
  second.drain();
  std::vector<int> firsts;
  std::vector<int> seconds;
  for (int v : order) (v < 10 ? firsts : seconds).push_back(v);
  EXPECT_EQ(firsts, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(seconds, (std::vector<int>{10, 11, 12, 13, 14}));
  ASSERT_EQ(threads.size(), 5u);
  for (const auto& id : threads) {
    EXPECT_EQ(id, threads.front());
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

TEST(SerialHelper, AFailedStepEndsTheStageAndDrainRethrowsIt) {
  SerialHelper helper;
  Gate gate;
  auto dropped = std::make_shared<int>(0);
  bool ran_after = false;
  helper.post(gate.step());
  gate.entered.get_future().wait();
  helper.post([] { throw std::runtime_error("save failed"); });
  helper.post([&ran_after, dropped] { ran_after = true; });
  gate.release.set_value();
  EXPECT_THROW(
      {
        try {
          helper.drain();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "save failed");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_FALSE(ran_after);
  EXPECT_EQ(dropped.use_count(), 1) << "a dropped step's captures are released by then";
  helper.post([&ran_after] { ran_after = true; });
  EXPECT_THROW(helper.drain(), std::runtime_error);
  EXPECT_FALSE(ran_after) << "nothing runs once the stage has failed";
}

TEST(SerialHelper, DestructionWaitsForTheRunningStep) {
  bool finished = false;
  Gate gate;
  std::thread releaser;
  {
    SerialHelper helper;
    helper.post([&] {
      gate.entered.set_value();
      gate.released.wait();
      finished = true;
    });
    gate.entered.get_future().wait();
    // Most likely let go while the destructor already waits; it must wait either way.
    releaser = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      gate.release.set_value();
    });
  }
  EXPECT_TRUE(finished);
  releaser.join();
}

}  // namespace
}  // namespace lanternwick

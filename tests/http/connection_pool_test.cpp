#include "core/http/connection_pool.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/http/curl_share.h"

namespace lanternwick::api::detail {
namespace {

using namespace std::chrono_literals;

class Pool : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ensure_curl_global_init()); }
};

TEST_F(Pool, HandsBackTheEntryOfTheSameOrigin) {
  ConnectionPool pool(4, 16, 90s);
  auto a = pool.checkout("https://a:443");
  CURLM* first = a->multi();
  pool.checkin("https://a:443", std::move(a), true);
  auto b = pool.checkout("https://b:443");
  EXPECT_NE(b->multi(), first);
  auto again = pool.checkout("https://a:443");
  EXPECT_EQ(again->multi(), first);
  EXPECT_EQ(pool.idle(), 0u);

  // An entry whose exchange did not finish cleanly is closed, not kept.
  pool.checkin("https://b:443", std::move(b), false);
  EXPECT_EQ(pool.idle(), 0u);
}

TEST_F(Pool, KeepsAtMostTheBoundPerOriginAndInAll) {
  ConnectionPool pool(3, 5, 90s);
  std::vector<std::unique_ptr<MultiSlot>> a, b;
  for (int i = 0; i < 5; ++i) a.push_back(pool.checkout("a"));
  for (int i = 0; i < 4; ++i) b.push_back(pool.checkout("b"));
  for (auto& slot : a) pool.checkin("a", std::move(slot), true);
  EXPECT_EQ(pool.idle(), 3u);
  for (auto& slot : b) pool.checkin("b", std::move(slot), true);
  EXPECT_EQ(pool.idle(), 5u);  // the three newest of b, and the two newest of a

  auto x = pool.checkout("a");
  EXPECT_EQ(pool.idle(), 4u);
  auto y = pool.checkout("a");
  EXPECT_EQ(pool.idle(), 3u);
  auto z = pool.checkout("a");  // none of a left: a new entry
  EXPECT_EQ(pool.idle(), 3u);
}

TEST_F(Pool, ClosesEntriesIdleTooLong) {
  ConnectionPool pool(4, 16, 0s);
  pool.checkin("a", pool.checkout("a"), true);
  std::this_thread::sleep_for(2ms);
  auto slot = pool.checkout("b");  // any pool operation prunes
  EXPECT_EQ(pool.idle(), 0u);
}

}  // namespace
}  // namespace lanternwick::api::detail

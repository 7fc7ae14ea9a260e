// The statement layer: parameter counts and the statement cache.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/state/sqlite_connection.h"

namespace lanternwick::state::sqlite {
namespace {

Connection memory_connection() {
  auto c = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

TEST(Statement, WrongParameterCountIsRefusedWithBothCounts) {
  Connection c = memory_connection();
  // The query has two numbered parameters, so the single value bound below is one short, and the
  // refusal must name both numbers.
  auto s = c.prepare("SELECT ?1 + ?2");
  ASSERT_TRUE(s.has_value());
  const SqlValue one[] = {int_value(1)};
  auto bound = s->bind_all(one);
  ASSERT_FALSE(bound.has_value());
  EXPECT_EQ(bound.error(), "Wrong number of parameters passed to query. Got 1, needed 2");
}

TEST(StatementCache, KeepsSixteenAndDropsTheLeastRecentlyUsed) {
  Connection c = memory_connection();
  StatementCache& cache = c.cache();
  auto sql = [](int i) { return "SELECT " + std::to_string(i); };
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(cache.get(c.handle(), sql(i)).has_value());
  // The loop put in 0 to 15, which left 0 the oldest. This hit moves 0 to the front, so 1 is next
  // to go when 16 arrives.
  Statement* first = cache.get(c.handle(), sql(0)).value();  // 0 is now the most recent
  // An equal pointer shows that a hit hands back the cached statement and doesn't prepare another.
  EXPECT_EQ(cache.get(c.handle(), sql(0)).value(), first);
  ASSERT_TRUE(cache.get(c.handle(), sql(16)).has_value());
  EXPECT_EQ(cache.size(), 16u);
  EXPECT_TRUE(cache.contains(sql(0)));
  EXPECT_FALSE(cache.contains(sql(1)));
  // SQL that can't be prepared comes back as an error.
  EXPECT_FALSE(cache.get(c.handle(), "SELECT nonsense FROM").has_value());
}

}  // namespace
}  // namespace lanternwick::state::sqlite

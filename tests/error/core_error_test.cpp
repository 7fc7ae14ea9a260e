/*
 * Pins down the display text, name, HTTP status and numeric order of the CoreError kinds. One
 * table has a row for each kind and is walked in enum order; separate tests cover the server
 * kind's status range and the comparison of errors.
 */
#include "core/error/error.h"

#include <gtest/gtest.h>

#include <vector>

namespace lanternwick {
namespace {

struct KindCase {
  CoreError error;
  ErrorKind kind;
  const char* display;
  const char* name;
  // Empty for kinds without an HTTP status. The server kind reports the status it was given, while
  // rate_limited, for example, is fixed at 429.
  std::optional<std::uint16_t> status;
};

TEST(CoreError, EveryKindInOrderWithTextNameAndStatus) {
  const std::vector<KindCase> cases = {
      {CoreError::network("reset"), ErrorKind::Network, "network error: reset", "network", {}},
      {CoreError::timeout("slow"), ErrorKind::Timeout, "timeout: slow", "timeout", {}},
      {CoreError::server(503, "busy"), ErrorKind::Server, "server error 503: busy", "server", 503},
      {CoreError::rate_limited(), ErrorKind::RateLimited, "rate limited", "rate_limited", 429},
      {CoreError::unauthorized(), ErrorKind::Unauthorized, "authentication required",
       "unauthorized", 401},
      {CoreError::forbidden(), ErrorKind::Forbidden, "forbidden", "forbidden", 403},
      {CoreError::not_found(), ErrorKind::NotFound, "not found", "not_found", 404},
      {CoreError::invalid_input("x"),
       ErrorKind::InvalidInput,
       "invalid input: x",
       "invalid_input",
       {}},
      {CoreError::state(""), ErrorKind::State, "state error: ", "state", {}},
      {CoreError::io("denied"), ErrorKind::Io, "io error: denied", "io", {}},
      {CoreError::disk_full("d"), ErrorKind::DiskFull, "disk full: d", "disk_full", {}},
      {CoreError::checksum_mismatch("h"),
       ErrorKind::ChecksumMismatch,
       "checksum mismatch: h",
       "checksum_mismatch",
       {}},
      {CoreError::quota_exceeded("q"),
       ErrorKind::QuotaExceeded,
       "quota exceeded: q",
       "quota_exceeded",
       {}},
      {CoreError::circuit_open(),
       ErrorKind::CircuitOpen,
       "circuit breaker open",
       "circuit_open",
       {}},
      {CoreError::offline(), ErrorKind::Offline, "offline", "offline", {}},
      {CoreError::unknown("?"), ErrorKind::Unknown, "unknown error: ?", "unknown", {}},
  };
  // Together with the index check in the loop this shows that the rows cover the values from 0 up
  // without gap or repeat. A new kind fails here until it gets a row at its own position.
  ASSERT_EQ(cases.size(), kErrorKindCount);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(static_cast<std::size_t>(c.error.kind()), i);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.kind_name(), c.name);
    EXPECT_EQ(c.error.http_status(), c.status);
  }
}

// 0 and 65535 are the ends of the 16-bit status. A 404 built through server() stays "server" and
// does not turn into "not_found".
TEST(CoreError, ServerKindNameIgnoresStatusAndStatusIsDecimal) {
  EXPECT_EQ(CoreError::server(0, "").display(), "server error 0: ");
  EXPECT_EQ(CoreError::server(65535, "m").display(), "server error 65535: m");
  EXPECT_EQ(CoreError::server(404, "m").kind_name(), "server");
  EXPECT_EQ(CoreError::server(404, "m").http_status(), 404);
}

TEST(CoreError, KindsWithoutPayloadAreIndistinguishable) {
  EXPECT_EQ(CoreError::offline(), CoreError::offline());
  // Where a kind carries a message, the message takes part in the comparison.
  EXPECT_NE(CoreError::state("a"), CoreError::state("b"));
  Result<int> r = fail(CoreError::not_found());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "not found");
}

}  // namespace
}  // namespace lanternwick

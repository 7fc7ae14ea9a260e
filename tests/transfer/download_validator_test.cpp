// What a reply's headers give as the validator of a partial download: only what If-Range may
// carry.

#include "core/transfer/queue/download_validator.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace lanternwick::transfer {
namespace {

// Each row is one reply: its three header values go to validator_from_headers, and the answer must
// equal the last column. An empty optional stands for an absent header on the way in and for no
// validator on the way out.
TEST(DownloadValidator, OnlyAStrongETagOrAStrongDateServesIfRange) {
  constexpr std::string_view kModified = "Sun, 06 Nov 1994 08:49:37 GMT";
  struct Row {
    std::string what;
    std::optional<std::string_view> etag, last_modified, date;
    std::optional<std::string> validator;
  };
  // Last-Modified counts only when Date is strictly later: with kModified at 08:49:37, a Date of
  // 08:49:38 gives the date back unchanged, while 08:49:37 or 08:49:30 gives nothing. An ETag that
  // is present but unusable still rules the date out, even with a Date a full day later.
  const Row rows[] = {
      {"a strong ETag", "\"abc\"", kModified, "Sun, 06 Nov 1994 09:00:00 GMT", "\"abc\""},
      {"a strong ETag, trimmed", "  \"abc\"\t", std::nullopt, std::nullopt, "\"abc\""},
      {"a weak ETag does not fall back to the date", "W/\"abc\"", kModified,
       "Mon, 07 Nov 1994 08:49:37 GMT", std::nullopt},
      {"an ETag that is not a quoted tag", "abc", kModified, "Mon, 07 Nov 1994 08:49:37 GMT",
       std::nullopt},
      {"a date a second before the reply", std::nullopt, kModified,
       "Sun, 06 Nov 1994 08:49:38 GMT", std::string(kModified)},
      {"a date in the reply's own second", std::nullopt, kModified, kModified, std::nullopt},
      {"a date after the reply", std::nullopt, kModified, "Sun, 06 Nov 1994 08:49:30 GMT",
       std::nullopt},
      {"a date without the reply's Date", std::nullopt, kModified, std::nullopt, std::nullopt},
      {"a date in an obsolete form", std::nullopt, "Sunday, 06-Nov-94 08:49:37 GMT",
       "Mon, 07 Nov 1994 08:49:37 GMT", std::nullopt},
      {"a Date that does not read", std::nullopt, kModified, "yesterday", std::nullopt},
      {"neither header", std::nullopt, std::nullopt, "Mon, 07 Nov 1994 08:49:37 GMT",
       std::nullopt},
  };
  for (const Row& row : rows) {
    // Names the row in a failure message; EXPECT_EQ then lets the remaining rows run.
    SCOPED_TRACE(row.what);
    EXPECT_EQ(validator_from_headers(row.etag, row.last_modified, row.date), row.validator);
  }
}

}  // namespace
}  // namespace lanternwick::transfer

/*
 * Checks that a launch's deep links become a list of absolute URLs, from either a list of strings
 * or the text of a JSON array. Both readers are all-or-nothing: a single bad element refuses the
 * whole list. JSON refusals must also give a line and column, while no refusal may repeat the
 * link's text, since a link can carry a token. The tests compare serialised URLs and exact error
 * texts, so a change of wording in the readers or in the URL parser shows up here.
 */
#include "core/url/deep_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lanternwick::url {
namespace {

std::vector<std::string> hrefs(const std::vector<Url>& urls) {
  std::vector<std::string> out;
  for (const Url& url : urls) out.push_back(url.href());
  return out;
}

TEST(DeepLinkUrls, KeepsTheOrderAndSerialisesEachUrl) {
  // The three forms normalise differently: the https URL is lower-cased and gains its root slash,
  // while "quarrytide:open" has no host and keeps its path without a slash.
  const std::vector<std::string> texts = {"quarrytide://launch?token=t1", "HTTPS://Example.com",
                                          "quarrytide:open"};
  const Result<std::vector<Url>> urls = read_deep_link_urls(texts);
  ASSERT_TRUE(urls.has_value()) << urls.error().message();
  EXPECT_EQ(hrefs(*urls), (std::vector<std::string>{"quarrytide://launch?token=t1",
                                                    "https://example.com/", "quarrytide:open"}));
  EXPECT_TRUE(read_deep_link_urls({})->empty());
}

TEST(DeepLinkUrls, OneBadElementRefusesTheList) {
  // The bad element sits between two good ones, so neither the prefix read before it nor the link
  // after it may be returned. A plain list has no source text, hence no line and column in the
  // message.
  const std::vector<std::string> texts = {"quarrytide://launch?token=t1", "launch?token=secret",
                                          "quarrytide://other"};
  const Result<std::vector<Url>> urls = read_deep_link_urls(texts);
  ASSERT_FALSE(urls.has_value());
  EXPECT_EQ(urls.error().message(),
            "invalid value: a string, expected an absolute URL (relative URL without a base)");
}

struct PayloadCase {
  std::string payload;
  std::string message;
};

TEST(DeepLinkPayload, ReadsAnArrayOfAbsoluteUrls) {
  const Result<std::vector<Url>> urls = read_deep_link_payload(
      " [\"quarrytide://launch?token=t1\",\n\t\"quarrytide://room/r1\"] \r\n");
  ASSERT_TRUE(urls.has_value()) << urls.error().message();
  EXPECT_EQ(hrefs(*urls),
            (std::vector<std::string>{"quarrytide://launch?token=t1", "quarrytide://room/r1"}));
  EXPECT_EQ(hrefs(*read_deep_link_payload("[\"quarrytide:x\\u0041\"]")),
            std::vector<std::string>{"quarrytide:xA"});
  EXPECT_TRUE(read_deep_link_payload("[]")->empty());
}

TEST(DeepLinkPayload, RefusalsNameTheRuleAndThePosition) {
  // Columns count from 1 and mark where the reader stood when it refused. In the first case the
  // second string opens at column 20, its nine characters fill 21 to 29, and the closing quote is
  // column 30. The integer 5 is at column 20 but is reported at 21, because a number ends only
  // when the next character is seen. Nested arrays and maps are refused at their opening bracket.
  const std::vector<PayloadCase> cases = {
      {"[\"quarrytide://a\", \"not a url\"]",
       "invalid value: a string, expected an absolute URL (relative URL without a base) at line 1 "
       "column 30"},
      {"[\"quarrytide://a\",\n \"https://h:99999/\"]",
       "invalid value: a string, expected an absolute URL (invalid port number) at line 2 column "
       "19"},
      {"[\"quarrytide://a\", 5]",
       "invalid type: integer `5`, expected a string at line 1 column 21"},
      {"[null]", "invalid type: null, expected a string at line 1 column 5"},
      {"[[\"quarrytide://a\"]]", "invalid type: a sequence, expected a string at line 1 column 2"},
      {"[{}]", "invalid type: a map, expected a string at line 1 column 2"},
      {"\"quarrytide://launch?token=secret\"",
       "invalid type: a string, expected a sequence at line 1 column 34"},
      {"{\"urls\": []}", "invalid type: a map, expected a sequence at line 1 column 1"},
      {"true", "invalid type: boolean `true`, expected a sequence at line 1 column 4"},
      {"[\"quarrytide://a\"] x", "trailing characters at line 1 column 20"},
      {"[\"quarrytide://a\"][]", "trailing characters at line 1 column 19"},
  };
  for (const PayloadCase& c : cases) {
    SCOPED_TRACE(c.payload);
    const Result<std::vector<Url>> urls = read_deep_link_payload(c.payload);
    ASSERT_FALSE(urls.has_value());
    EXPECT_EQ(urls.error().kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(urls.error().message(), c.message);
  }
}

TEST(DeepLinkPayload, MalformedJsonIsRefusedWithAPosition) {
  for (const std::string payload : {"", "   ", "[", "[\"quarrytide://a\"", "[\"quarrytide://a\",]",
                                    "[\"quarrytide://a\" \"quarrytide://b\"]", "[\"\xff\"]"}) {
    SCOPED_TRACE(payload);
    const Result<std::vector<Url>> urls = read_deep_link_payload(payload);
    ASSERT_FALSE(urls.has_value());
    EXPECT_EQ(urls.error().kind(), ErrorKind::InvalidInput);
    EXPECT_NE(urls.error().message().find(" at line 1 column "), std::string::npos)
        << urls.error().message();
    // The JSON library starts its own exception texts with "json.exception"; finding that here
    // would mean its raw message had been passed through.
    EXPECT_EQ(urls.error().message().find("json.exception"), std::string::npos)
        << urls.error().message();
  }
}

TEST(DeepLinkPayload, ARefusedLinkNeverShowsItsText) {
  // The token is placed where different errors arise: a relative link, a top-level string, an
  // unterminated string, a raw newline inside a string, a missing comma, a map key, and a good
  // link followed by a wrong type.
  for (const std::string payload :
       {"[\"launch?token=s3cr3t\"]", "\"quarrytide://launch?token=s3cr3t\"",
        "[\"quarrytide://launch?token=s3cr3t", "[\"quarrytide://launch?token=s3cr3t\n\"]",
        "[\"quarrytide://launch?token=s3cr3t\" 1]", "{\"quarrytide://launch?token=s3cr3t\": 1}",
        "[\"quarrytide://launch?token=s3cr3t\", 1]"}) {
    SCOPED_TRACE(payload);
    const Result<std::vector<Url>> urls = read_deep_link_payload(payload);
    ASSERT_FALSE(urls.has_value());
    EXPECT_EQ(urls.error().message().find("s3cr3t"), std::string::npos) << urls.error().message();
  }
}

}  // namespace
}  // namespace lanternwick::url

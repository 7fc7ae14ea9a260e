// The parser's behaviour where this system leans on it: the failure texts that users see, the
// normal forms of server and storage URLs, deep-link schemes, origins and joining service paths.
// The conformance file covers the rest of the standard.

#include "core/url/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lanternwick::url {
namespace {

struct FailureCase {
  std::string input;
  std::string message;
};

TEST(UrlParse, FailuresCarryTheirClassText) {
  // The numeric cases sit at or near their limits: 65536 is one above the highest port, 256 does
  // not fit in one IPv4 part, and 0x100000000 is one more than 32 bits can hold. "[1:2:3]" gives
  // three of the eight IPv6 pieces with no "::" to fill the gap. Hosts of special URLs are
  // percent-decoded before they are checked, so "exa%25mple.com" fails on the decoded percent
  // sign. The bytes ED A0 80 would encode a surrogate, which UTF-8 forbids.
  const std::vector<FailureCase> cases = {
      {"http://", "empty host"},
      {"https://user@/", "empty host"},
      {"https://:443/", "empty host"},
      {"https://example.com:65536/", "invalid port number"},
      {"https://example.com:8a/", "invalid port number"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://0x100000000/", "invalid IPv4 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[1:2:3]/", "invalid IPv6 address"},
      {"https://exa<mple.com/", "invalid domain character"},
      {"https://exa%25mple.com/", "invalid domain character"},
      {"quarrytide://a b/", "invalid domain character"},
      {"https://xn--a.example/", "invalid international domain name"},
      {"https://%ef%b7%90.example/", "invalid international domain name"},
      {"example.com", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"https://h/\xff", "URL is not valid UTF-8"},
      {"https://h/\xed\xa0\x80", "URL is not valid UTF-8"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.input);
    const Result<Url> url = Url::parse(c.input);
    // The streamed href is evaluated only when the assertion fails, which is when a URL exists to
    // print.
    ASSERT_FALSE(url.has_value()) << url->href();
    EXPECT_EQ(url.error().kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(url.error().message(), c.message);
  }
}

TEST(UrlParse, ReferenceAgainstOpaqueBaseFails) {
  // A mailto URL has an opaque path with no segments, so a relative path like "other" has nothing
  // to resolve against.
  const Result<Url> base = Url::parse("mailto:someone@example.com");
  ASSERT_TRUE(base.has_value());
  const Result<Url> url = base->join("other");
  ASSERT_FALSE(url.has_value());
  EXPECT_EQ(url.error().message(), "relative URL with a cannot-be-a-base base");
  // A fragment alone still resolves.
  EXPECT_EQ(base->join("#top")->href(), "mailto:someone@example.com#top");
}

// The second field is the expected result of whichever test uses it: the href here and in the join
// test, but the origin in the origin test.
struct NormalCase {
  std::string input;
  std::string href;
};

TEST(UrlParse, SpecialUrlsComeOutInNormalForm) {
  // In "/a/./b/../c/%2e%2E/d" the single dot is dropped, ".." removes b, and the escaped dots
  // count as ".." and remove c, leaving "/a/d". In 127.1 the last part fills the remaining three
  // bytes. Of two equally long zero runs in an IPv6 address, the first is shortened. The last "@"
  // ends the credentials, so the earlier one becomes %40. The literal with the u-umlaut is split
  // because the "c" after it is a hex digit and would extend the escape.
  const std::vector<NormalCase> cases = {
      {"HTTPS://Example.COM", "https://example.com/"},
      {"  https://example.com/\t\n ", "https://example.com/"},
      {"https://example.com:443/", "https://example.com/"},
      {"http://example.com:80/", "http://example.com/"},
      {"https://example.com:0443/", "https://example.com/"},
      {"https://example.com:8443", "https://example.com:8443/"},
      {"http://127.1:8080/", "http://127.0.0.1:8080/"},
      {"http://0x7f.0.0.1/", "http://127.0.0.1/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
      {"https://h/a/./b/../c/%2e%2E/d", "https://h/a/d"},
      {"https://h/../../x", "https://h/x"},
      {"https://h\\a\\b", "https://h/a/b"},
      {"https://h/?", "https://h/?"},
      {"https://h/#", "https://h/#"},
      {"https://h/a b?c d#e f", "https://h/a%20b?c%20d#e%20f"},
      {"https://h/p?it's", "https://h/p?it%27s"},
      {"https://h/caf\xc3\xa9", "https://h/caf%C3%A9"},
      {"https://b\xc3\xbc"
       "cher.example/",
       "https://xn--bcher-kva.example/"},
      {"https://us er:p@ss@h/", "https://us%20er:p%40ss@h/"},
  };
  for (const NormalCase& c : cases) {
    SCOPED_TRACE(c.input);
    const Result<Url> url = Url::parse(c.input);
    ASSERT_TRUE(url.has_value()) << url.error().message();
    EXPECT_EQ(url->href(), c.href);
  }
}

// Absent and empty are different states: "?" alone gives a query that is present with no text. The
// server and transfer URL rules rely on this to notice a bare "?" or "#".
TEST(UrlParse, EmptyQueryAndFragmentAreRecorded) {
  const Result<Url> url = Url::parse("https://h/?#");
  ASSERT_TRUE(url.has_value());
  ASSERT_TRUE(url->query().has_value());
  ASSERT_TRUE(url->fragment().has_value());
  EXPECT_EQ(*url->query(), "");
  EXPECT_EQ(*url->fragment(), "");
  const Result<Url> bare = Url::parse("https://h/");
  EXPECT_FALSE(bare->query().has_value());
  EXPECT_FALSE(bare->fragment().has_value());
}

TEST(UrlParse, ComponentsOfASpecialUrl) {
  // 8443 is not the default port for https, so it stays recorded; the credentials are split at the
  // colon and the host is lower-cased.
  const Result<Url> url = Url::parse("https://u:pw@Example.com:8443/a/b?q=1#f");
  ASSERT_TRUE(url.has_value());
  EXPECT_TRUE(url->is_special());
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->username(), "u");
  EXPECT_EQ(url->password(), "pw");
  ASSERT_TRUE(url->host().has_value());
  EXPECT_EQ(url->host()->kind(), HostKind::kDomain);
  EXPECT_EQ(url->host_text(), "example.com");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->path(), "/a/b");
  EXPECT_EQ(url->query(), "q=1");
  EXPECT_EQ(url->fragment(), "f");
  // The kind is decided by the parsed host, so callers can tell an address from a domain without
  // examining the text.
  EXPECT_EQ(Url::parse("http://[::1]:3000/")->host()->kind(), HostKind::kIpv6);
  EXPECT_EQ(Url::parse("http://127.0.0.1/")->host()->kind(), HostKind::kIpv4);
}

TEST(UrlParse, NonSpecialSchemesKeepOpaqueHostAndPath) {
  // Outside the special schemes the host is not treated as a domain, so its capitals survive, and
  // %2F in the query is left encoded.
  const Result<Url> launch = Url::parse("quarrytide://Launch/Open?token=a%2Fb#x");
  ASSERT_TRUE(launch.has_value());
  EXPECT_FALSE(launch->is_special());
  EXPECT_EQ(launch->scheme(), "quarrytide");
  EXPECT_EQ(launch->host()->kind(), HostKind::kOpaque);
  EXPECT_EQ(launch->host_text(), "Launch");  // not lower-cased
  EXPECT_EQ(launch->path(), "/Open");
  EXPECT_EQ(launch->query(), "token=a%2Fb");
  EXPECT_EQ(launch->href(), "quarrytide://Launch/Open?token=a%2Fb#x");

  // A host name with a port but no scheme reads as scheme "localhost" and an opaque path.
  const Result<Url> bare = Url::parse("localhost:8080");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->scheme(), "localhost");
  EXPECT_FALSE(bare->host().has_value());
  EXPECT_TRUE(bare->has_opaque_path());
  // The digits are path text here, not a port, and the path has no leading slash.
  EXPECT_EQ(bare->path(), "8080");
  EXPECT_EQ(bare->href(), "localhost:8080");

  // The scheme is lower-cased even where a host would keep its case, so it can be compared
  // exactly.
  EXPECT_EQ(Url::parse("QuarryTide:open")->href(), "quarrytide:open");
}

TEST(UrlParse, OriginSerialisation) {
  // Scheme, host and any non-default port make up the origin; credentials, path, query and
  // fragment are left out. Schemes without such an origin give the text "null", an ordinary string
  // that compares equal between unrelated links, so it cannot show that two of them belong
  // together.
  const std::vector<NormalCase> cases = {
      {"https://example.com/", "https://example.com"},
      {"https://Example.com:443/path?q#f", "https://example.com"},
      {"https://example.com:8443/", "https://example.com:8443"},
      {"http://localhost:8080/", "http://localhost:8080"},
      {"http://[::1]:3000/", "http://[::1]:3000"},
      {"https://user:pw@example.com/", "https://example.com"},
      {"quarrytide://launch/x", "null"},
      {"localhost:8080", "null"},
  };
  for (const NormalCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Url::parse(c.input)->origin(), c.href);
  }
}

TEST(UrlJoin, ServicePathsResolveAgainstTheOrigin) {
  const Result<Url> base = Url::parse("https://example.com:8443");
  ASSERT_TRUE(base.has_value());
  // The escaped slash in "r%2F1" stays inside its segment. A reference is not held to the base's
  // origin: one starting with "//" keeps only the scheme, and an absolute URL replaces everything.
  // Only the first four stay on the base's host and port.
  const std::vector<NormalCase> cases = {
      {"/api/desktop-transfer/v1/rooms", "https://example.com:8443/api/desktop-transfer/v1/rooms"},
      {"/api/desktop-transfer/v1/rooms/r%2F1/files?page=2&pageSize=50",
       "https://example.com:8443/api/desktop-transfer/v1/rooms/r%2F1/files?page=2&pageSize=50"},
      {"health", "https://example.com:8443/health"},
      {"?q", "https://example.com:8443/?q"},
      {"//other.example/x", "https://other.example/x"},
      {"http://elsewhere/", "http://elsewhere/"},
  };
  for (const NormalCase& c : cases) {
    SCOPED_TRACE(c.input);
    const Result<Url> url = base->join(c.input);
    ASSERT_TRUE(url.has_value()) << url.error().message();
    EXPECT_EQ(url->href(), c.href);
  }
  // The last segment of the base is dropped before a relative path is added, so "d" turns /a/b/c
  // into /a/b/d, and "../d" also removes b. An empty reference keeps the path and query but loses
  // the fragment.
  const Result<Url> nested = Url::parse("https://h/a/b/c?x#y");
  EXPECT_EQ(nested->join("d")->href(), "https://h/a/b/d");
  EXPECT_EQ(nested->join("../d")->href(), "https://h/a/d");
  EXPECT_EQ(nested->join("")->href(), "https://h/a/b/c?x");
  // An absolute reference that fails to parse reports its own error; there is no fallback to the
  // base.
  EXPECT_EQ(base->join("https://:1/").error().message(), "empty host");
}

}  // namespace
}  // namespace lanternwick::url

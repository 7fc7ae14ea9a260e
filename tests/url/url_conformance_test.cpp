// The URL Standard's own conformance cases (web-platform-tests urltestdata.json), read from the
// shared test data folder beside the checkout.
//
// Every case runs: the parser carries all special schemes (http, https, ws, wss, ftp, file) and
// the non-special ones. The one exception is a rule, not a scheme: international domains go
// through libidn2, which applies IDNA2008 on top of UTS #46 mapping and so refuses some hosts that
// UTS #46 alone allows (symbols such as U+2603 SNOWMAN). Those cases are listed in
// kIdna2008Refusals; they are not compared with the file, but checked to fail with "invalid
// international domain name", and counted.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "core/url/url.h"
#include "tests/support/temp_dir.h"

namespace lanternwick::url {
namespace {

using nlohmann::json;

const std::set<std::string> kIdna2008Refusals = {"ftp://%e2%98%83", "https://%e2%98%83"};

std::optional<json> load_cases() {
  const auto dir = lanternwick::testing::shared_testdata_dir();
  if (dir.empty()) return std::nullopt;
  std::ifstream in(dir / "url" / "urltestdata.json");
  if (!in) return std::nullopt;
  return json::parse(in);
}

struct Getters {
  std::string href, protocol, username, password, host, hostname, port, pathname, search, hash;
};

Getters getters_of(const Url& url) {
  Getters g;
  g.href = url.href();
  g.protocol = url.scheme() + ":";
  g.username = url.username();
  g.password = url.password();
  g.hostname = url.host_text();
  g.port = url.port() ? std::to_string(*url.port()) : "";
  g.host = g.hostname + (url.port() ? ":" + g.port : "");
  g.pathname = url.path();
  g.search = url.query() && !url.query()->empty() ? "?" + *url.query() : "";
  g.hash = url.fragment() && !url.fragment()->empty() ? "#" + *url.fragment() : "";
  return g;
}

std::string describe(const json& c) {
  std::string out = "input " + json(c["input"].get<std::string>()).dump();
  if (c.contains("base") && c["base"].is_string()) out += " base " + c["base"].dump();
  return out;
}

TEST(UrlConformance, WebPlatformTestCases) {
  const std::optional<json> cases = load_cases();
  if (!cases) GTEST_SKIP() << "shared test data not found";

  int run = 0;
  int idna2008_refusals = 0;
  for (const json& c : *cases) {
    if (!c.is_object()) continue;  // strings are comments
    SCOPED_TRACE(describe(c));
    const std::string input = c["input"].get<std::string>();
    Result<Url> parsed = fail(CoreError::invalid_input("unset"));
    if (c.contains("base") && c["base"].is_string()) {
      const Result<Url> base = Url::parse(c["base"].get<std::string>());
      ASSERT_TRUE(base.has_value()) << "base does not parse: " << base.error().message();
      parsed = Url::parse(input, *base);
    } else {
      parsed = Url::parse(input);
    }
    if (kIdna2008Refusals.contains(input)) {
      ++idna2008_refusals;
      EXPECT_EQ(parsed ? parsed->href() : parsed.error().message(),
                "invalid international domain name");
      continue;
    }
    ++run;
    if (c.value("failure", false)) {
      EXPECT_FALSE(parsed.has_value()) << "parsed as " << parsed->href();
      continue;
    }
    if (!parsed) {
      ADD_FAILURE() << "failed: " << parsed.error().message();
      continue;
    }
    const Getters g = getters_of(*parsed);
    EXPECT_EQ(g.href, c["href"].get<std::string>());
    EXPECT_EQ(g.protocol, c["protocol"].get<std::string>());
    EXPECT_EQ(g.username, c["username"].get<std::string>());
    EXPECT_EQ(g.password, c["password"].get<std::string>());
    EXPECT_EQ(g.host, c["host"].get<std::string>());
    EXPECT_EQ(g.hostname, c["hostname"].get<std::string>());
    EXPECT_EQ(g.port, c["port"].get<std::string>());
    EXPECT_EQ(g.pathname, c["pathname"].get<std::string>());
    EXPECT_EQ(g.search, c["search"].get<std::string>());
    EXPECT_EQ(g.hash, c["hash"].get<std::string>());
    if (c.contains("origin")) {
      EXPECT_EQ(parsed->origin(), c["origin"].get<std::string>());
    }
    // A serialised URL reads back as itself.
    const Result<Url> again = Url::parse(g.href);
    EXPECT_EQ(again ? again->href() : again.error().message(), g.href);
  }
  // A changed data file must not quietly shrink what is compared.
  EXPECT_EQ(idna2008_refusals, static_cast<int>(kIdna2008Refusals.size()));
  EXPECT_GT(run, 800);
  RecordProperty("cases_compared", run);
  RecordProperty("cases_set_aside", idna2008_refusals);
}

}  // namespace
}  // namespace lanternwick::url

// The endpoint list of a check, the built-in constants, and semver precedence.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/state/backend_settings.h"
#include "app/updater/minisign.h"
#include "app/updater/semver.h"
#include "app/updater/update_endpoints.h"
#include "app/updater/updater_config.h"

namespace lanternwick::updater {
namespace {

// A refused list is recorded as a failure and comes back empty, so the caller's comparison still
// runs and reports the origin's expected list.
std::vector<std::string> endpoints_for(std::string_view origin) {
  auto url = url::Url::parse(origin);
  EXPECT_TRUE(url.has_value()) << origin;
  auto list = update_endpoints(*url);
  EXPECT_TRUE(list.has_value());
  return list.value_or(std::vector<std::string>{});
}

TEST(UpdateEndpointsTest, FollowTheOriginInUse) {
  const std::string built_in(kBuiltInUpdateUrl);
  // The default origin and both loopback origins add no endpoint of their own, which leaves the
  // built-in one alone.
  EXPECT_EQ(endpoints_for(app::kDefaultServerOrigin), std::vector<std::string>{built_in});
  EXPECT_EQ(endpoints_for("http://127.0.0.1:8080"), std::vector<std::string>{built_in});
  EXPECT_EQ(endpoints_for("http://localhost"), std::vector<std::string>{built_in});
  // Another origin puts its own endpoint first, port included, and the built-in one stays behind
  // it as the fallback.
  EXPECT_EQ(
      endpoints_for("https://media.example.org:8443"),
      (std::vector<std::string>{"https://media.example.org:8443/desktop/updater.json", built_in}));
}

TEST(UpdateEndpointsTest, BuiltInConstantsAgree) {
  EXPECT_EQ(kBuiltInUpdateUrl, std::string(app::kDefaultServerOrigin) + "/desktop/updater.json");
  // A constant of the wrong length stops the test here, before the decoder sees it.
  ASSERT_EQ(kUpdaterPublicKey.size(), 152u);
  EXPECT_TRUE(MinisignPublicKey::from_base64(kUpdaterPublicKey).has_value());
}

TEST(SemVerTest, PrecedenceAgainstTheRunningVersion) {
  const auto current = parse_semver("0.1.7");
  ASSERT_TRUE(current);
  struct Case {
    const char* version;
    bool newer;
  };
  // Numbers are compared as numbers, so 0.1.10 ranks above 0.1.7. The minor number decides before
  // the pre-release tag does, so 0.2.0-beta is newer, while 0.1.7-rc.1 ranks below 0.1.7. Build
  // metadata leaves the rank equal, which does not count as newer.
  const Case cases[] = {
      {"0.1.8", true},        {"0.2.0-beta", true}, {"1.0.0", true},
      {"0.1.7+build", false}, {"0.1.7", false},     {"0.1.7-rc.1", false},
      {"0.1.6", false},       {"0.1.10", true},     {"0.0.99", false},
  };
  for (const Case& c : cases) {
    const auto version = parse_semver(c.version);
    ASSERT_TRUE(version) << c.version;
    EXPECT_EQ(compare_precedence(*version, *current) > 0, c.newer) << c.version;
  }
}

TEST(SemVerTest, PreReleaseOrderFollowsTheStandard) {
  const char* ordered[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0"};
  // Eight versions give seven neighbouring pairs. beta.2 before beta.11 fails if numeric parts are
  // compared as text, and alpha.1 before alpha.beta needs numeric parts to rank below words.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_TRUE(compare_precedence(*parse_semver(ordered[i]), *parse_semver(ordered[i + 1])) < 0)
        << ordered[i] << " < " << ordered[i + 1];
  }
  EXPECT_TRUE(compare_precedence(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")) == 0);
}

TEST(SemVerTest, RefusesWhatIsNoSemanticVersion) {
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit number holds, so it must be
  // refused and not wrap to 0.
  for (const char* text :
       {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", " 1.2.3", "1.2.3 ", "1.2.3-",
        "1.2.3-01", "1.2.3+", "1.2.3-a..b", "1.2.3-a_b", "18446744073709551616.0.0", "1.-2.3"}) {
    EXPECT_FALSE(parse_semver(text).has_value()) << '"' << text << '"';
  }
  // Leading zeros are barred only from purely numeric pre-release parts: 0a and 00-x contain other
  // characters, and 001 is build metadata.
  EXPECT_TRUE(parse_semver("1.2.3-0a.00-x+001.b").has_value());
}

}  // namespace
}  // namespace lanternwick::updater

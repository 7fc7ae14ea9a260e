/*
 * Checks which URLs may be used as the backend server and which for file transfers. Both
 * validators parse the text first and then apply their rules in a fixed order, so input that
 * breaks several rules gets the message of the earliest one. Plain http is accepted only for the
 * hosts that the local-host check recognises. The settings object is built through the server
 * validator and exposes the URL and its origin. Tables of cases are run through one shared helper
 * that takes the validator as a function pointer.
 */
#include "core/url/policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lanternwick::url {
namespace {

struct PolicyCase {
  std::string input;
  std::string expected;  // the accepted URL's href, or the refusal's message
  bool accepted;
};

// Folds success and refusal into one string, so that a wrong outcome prints the URL or message
// actually produced.
std::string outcome(const Result<Url>& result) {
  return result ? result->href() : result.error().message();
}

// Takes a plain function pointer, so a validator must keep the exact signature of string view in,
// URL result out. Acceptance is checked apart from the text, because the text alone does not say
// which of the two it is.
void run_cases(const std::vector<PolicyCase>& cases, Result<Url> (*check)(std::string_view)) {
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.input);
    const Result<Url> result = check(c.input);
    EXPECT_EQ(result.has_value(), c.accepted);
    EXPECT_EQ(outcome(result), c.expected);
    if (!result) {
      EXPECT_EQ(result.error().kind(), ErrorKind::InvalidInput);
      // The displayed form puts the error kind before the message, as in "invalid input: empty
      // host".
      EXPECT_EQ(result.error().display(), "invalid input: " + c.expected);
    }
  }
}

TEST(IsLocalHost, OnlyTheThreeHostTexts) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://localhost:8080/", true},
      {"http://LOCALHOST/", true},
      {"http://127.0.0.1:3000/", true},
      {"http://127.1/", true},  // written 127.0.0.1
      {"http://[::1]:3000/", true},
      {"http://[0:0:0:0:0:0:0:1]/", true},
      {"quarrytide://LocalHost/x", true},  // an opaque host keeps its case; compared without it
      {"http://127.0.0.2/", false},
      {"http://localhost./", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://192.168.1.10/", false},
      {"https://example.com/", false},
      {"localhost:8080", false},  // scheme "localhost", no host
  };
  for (const auto& [text, local] : cases) {
    SCOPED_TRACE(text);
    const Result<Url> url = Url::parse(text);
    // Each text must parse, so a false answer below comes from the host check and not from a
    // failed parse.
    ASSERT_TRUE(url.has_value()) << url.error().message();
    EXPECT_EQ(is_local_host(*url), local);
  }
}

// Accepted URLs come back normalised: the default port 443 is dropped, 8443 is kept, and a missing
// path becomes "/". Callers therefore see one spelling for equal servers.
TEST(ValidateServerUrl, AcceptsRootOrigins) {
  run_cases(
      {
          {"https://example.com", "https://example.com/", true},
          {"https://example.com/", "https://example.com/", true},
          {"HTTPS://EXAMPLE.COM/", "https://example.com/", true},
          {"https://example.com:443/", "https://example.com/", true},
          {"https://example.com:8443", "https://example.com:8443/", true},
          {"http://localhost:8080", "http://localhost:8080/", true},
          {"http://127.0.0.1:3000/", "http://127.0.0.1:3000/", true},
          {"http://[::1]:3000/", "http://[::1]:3000/", true},
          {"http://127.1:8080/", "http://127.0.0.1:8080/", true},
          {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/", true},
      },
      validate_server_url);
}

TEST(ValidateServerUrl, RefusalsInTheirOrder) {
  run_cases(
      {
          // 1. parse
          {"example.com", "relative URL without a base", false},
          {"https://", "empty host", false},
          {"https://example.com:99999/", "invalid port number", false},
          // 2. scheme (before host, credentials and path)
          {"http://example.com/", "Server URLs require HTTPS outside this computer", false},
          {"http://192.168.1.10/", "Server URLs require HTTPS outside this computer", false},
          {"http://127.0.0.2/", "Server URLs require HTTPS outside this computer", false},
          {"http://user@example.com/a?b", "Server URLs require HTTPS outside this computer", false},
          {"localhost:8080", "unsupported server scheme 'localhost'", false},
          {"ftp://example.com/", "unsupported server scheme 'ftp'", false},
          {"wss://example.com/", "unsupported server scheme 'wss'", false},
          // 4. credentials (before path)
          {"https://user@example.com/", "Server URL cannot include credentials", false},
          {"https://:secret@example.com/", "Server URL cannot include credentials", false},
          {"https://user:pw@example.com/path", "Server URL cannot include credentials", false},
          // 5. root origin
          {"https://example.com/api", "Server URL must be a root origin", false},
          {"https://example.com/?", "Server URL must be a root origin", false},
          {"https://example.com/#", "Server URL must be a root origin", false},
          {"https://example.com/?a=1", "Server URL must be a root origin", false},
          {"http://localhost:8080/x", "Server URL must be a root origin", false},
      },
      validate_server_url);
}

TEST(ValidateTransferUrl, AcceptsSignedUrls) {
  // A signature covers the exact request, so the URL must come out byte for byte as it went in,
  // with %2F neither decoded nor re-encoded.
  const std::string signed_url =
      "https://bucket.storage.example/uploads/2024/abc/part-00001?X-Signature=ab%2Fcd&X-Expires="
      "900&X-Credential=key%2F20240101";
  // Unlike server URLs, transfer URLs may have a path and a query, even an empty one.
  run_cases(
      {
          {signed_url, signed_url, true},
          {"http://127.0.0.1:9000/bucket/key", "http://127.0.0.1:9000/bucket/key", true},
          {"https://storage.example/a?", "https://storage.example/a?", true},
      },
      validate_transfer_url);
}

TEST(ValidateTransferUrl, RefusalsInTheirOrder) {
  // One message serves both a missing host and credentials; the cases below reach it through a
  // user name alone and a password alone.
  const std::string credentials = "Transfer URL must have a host and cannot include credentials";
  run_cases(
      {
          {"/bucket/key", "relative URL without a base", false},
          {"https://[::1/", "invalid IPv6 address", false},
          {"http://storage.example/key", "Transfer URLs require HTTPS outside this computer",
           false},
          {"http://user@storage.example/key#f", "Transfer URLs require HTTPS outside this computer",
           false},
          {"ftp://storage.example/key", "unsupported transfer URL scheme 'ftp'", false},
          {"file:///etc/passwd", "unsupported transfer URL scheme 'file'", false},
          {"https://user@storage.example/key", credentials, false},
          {"https://:pw@storage.example/key#f", credentials, false},
          {"https://storage.example/key?sig=1#part", "Transfer URL cannot include a fragment",
           false},
          {"https://storage.example/key#", "Transfer URL cannot include a fragment", false},
      },
      validate_transfer_url);
}

TEST(BackendSettings, HoldsOnlyValidatedOrigins) {
  // The input needs both normalisations, lower-casing and dropping port 443, so matching output
  // shows that the settings hold the validator's result and not the original text.
  const Result<BackendSettings> settings =
      BackendSettings::from_server_url("HTTPS://Example.com:443");
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->server_url().href(), "https://example.com/");
  // The origin has no trailing slash, whereas the URL's href does; text joined to one does not fit
  // the other.
  EXPECT_EQ(settings->server_origin(), "https://example.com");
  EXPECT_EQ(BackendSettings::from_server_url("https://example.com/")->server_origin(),
            "https://example.com");
  EXPECT_EQ(BackendSettings::from_server_url("http://localhost:8080/")->server_origin(),
            "http://localhost:8080");
  EXPECT_EQ(BackendSettings::from_server_url("https://example.com:8443")->server_origin(),
            "https://example.com:8443");

  // The factory passes the validator's refusal on, so a bad URL yields an error and no settings
  // object.
  const Result<BackendSettings> refused = BackendSettings::from_server_url("http://example.com");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "invalid input: Server URLs require HTTPS outside this computer");
}

}  // namespace
}  // namespace lanternwick::url

/*
 * Pins down when a certificate that fails verification may be accepted. The two text predicates,
 * one for the flag's value and one for the host, are tried alone first; then real requests go to a
 * FakeService speaking TLS. Those go through the fixture's helpers, one building a client that
 * differs only in the config flag, the other sending a request and handing back a status or the
 * transport error. Read together, the request tests show that the flag and a local host are both
 * needed: either one alone still ends in a refused connection.
 */
#include "core/http/tls_policy.h"

#include <gtest/gtest.h>

#include "core/http/http_client.h"
#include "tests/support/fake_service.h"
#include "tests/support/test_certificate.h"

namespace lanternwick::api {
namespace {

using lanternwick::testing::FakeReply;
using lanternwick::testing::FakeService;
using namespace std::chrono_literals;

TEST(InsecureTlsFlag, AcceptsOnlyTrueYesAndOne) {
  for (const char* on : {"true", "TRUE", "True", "yes", "YES", "yEs", "1"}) {
    EXPECT_TRUE(insecure_tls_flag(on)) << on;
  }
  for (const char* off : {"", "on", "y", " true", "true ", "01", "2", "0", "false", "yes\n"}) {
    EXPECT_FALSE(insecure_tls_flag(off)) << off;
  }
  // An unset value counts as off, the same as an empty one.
  EXPECT_FALSE(insecure_tls_flag(std::nullopt));
  EXPECT_FALSE(insecure_tls_flag(std::string_view("tru\xff", 4)));
}

TEST(LocalHostName, MatchesTheThreeTextsOnly) {
  for (const char* local : {"localhost", "LOCALHOST", "LocalHost", "127.0.0.1", "[::1]"}) {
    EXPECT_TRUE(is_local_host_name(local)) << local;
  }
  // An IPv6 host matches only in its bracketed URL form and in this one spelling: the bare "::1"
  // and the long form name the same address but count as remote.
  for (const char* remote : {"127.0.0.2", "localhost.", "::1", "[0:0:0:0:0:0:0:1]", "10.0.0.1",
                             "example.com", "localhost.example.com", ""}) {
    EXPECT_FALSE(is_local_host_name(remote)) << remote;
  }
}

class TlsRule : public ::testing::Test {
 protected:
  static HttpResult<std::uint16_t> status(const HttpClient& client, const std::string& url) {
    Request request;
    request.url = url;
    request.timeout = 20s;
    auto response = client.send(request);
    if (!response) return std::unexpected(response.error());
    return response->status();
  }
  static HttpClient client(bool accept_invalid_local_certs) {
    HttpClientConfig config;
    config.accept_invalid_local_certs = accept_invalid_local_certs;
    return *HttpClient::create(config);
  }
};

TEST_F(TlsRule, SelfSignedLocalCertificateNeedsTheFlag) {
  FakeService service(FakeService::Options{.tls = true});
  ASSERT_TRUE(service.running());
  service.route("GET", "/ok", [](const auto&) { return FakeReply::text(200, "ok"); });

  const HttpClient lenient = client(true);
  // value_or(0) turns a transport failure into 0, which is no HTTP status, so a refused connection
  // shows up as a plain mismatch.
  EXPECT_EQ(status(lenient, service.origin_as("localhost") + "/ok").value_or(0), 200);
  EXPECT_EQ(status(lenient, service.origin_as("LOCALHOST") + "/ok").value_or(0), 200);
  EXPECT_EQ(status(lenient, service.url("/ok")).value_or(0), 200);

  const HttpClient strict = client(false);
  auto refused = status(strict, service.origin_as("localhost") + "/ok");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is_connect());
  EXPECT_EQ(refused.error().description(), "error sending request");
}

TEST_F(TlsRule, HostsOtherThanThisComputerAreAlwaysVerified) {
  // 127.0.0.2 is a loopback address, but not one of the local host texts: it stands for a
  // remote object-storage host with a bad certificate.
  FakeService remote(FakeService::Options{.tls = true, .host = "127.0.0.2"});
  if (!remote.running()) GTEST_SKIP() << "cannot listen on 127.0.0.2";
  remote.route("GET", "/bucket/key", [](const auto&) { return FakeReply::text(200, "data"); });

  auto refused = status(client(true), remote.url("/bucket/key"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is_connect());
  // The refusal comes during the handshake, so no HTTP request may have reached the service.
  EXPECT_EQ(remote.request_count(), 0u);
}

TEST_F(TlsRule, IPv6LoopbackCountsAsLocal) {
  FakeService service(FakeService::Options{.tls = true, .host = "::1"});
  if (!service.running()) GTEST_SKIP() << "no IPv6 loopback";
  service.route("GET", "/ok", [](const auto&) { return FakeReply::text(200, "ok"); });
  EXPECT_EQ(status(client(true), service.url("/ok")).value_or(0), 200);
  EXPECT_FALSE(status(client(false), service.url("/ok")).has_value());
}

}  // namespace
}  // namespace lanternwick::api

/*
 * Checks a single health probe against a local fake service: how a status maps to online or
 * offline, what failures and slow replies yield, and that a stopped probe yields no state at all.
 * Each test scripts the reply first and then calls the probe directly with its own time limit.
 */
#include "core/health/health_probe.h"

#include <gtest/gtest.h>

#include "tests/support/fake_service.h"

namespace lanternwick::net {
namespace {

using lanternwick::testing::FakeReply;
using lanternwick::testing::FakeService;
using namespace std::chrono_literals;

constexpr const char* kHealthPath = "/api/desktop-transfer/v1/health";

api::HttpClient client() { return *api::HttpClient::create(); }

TEST(HealthProbe, StatusesFrom200To499AreOnline) {
  FakeService service;
  const api::HttpClient http = client();
  const struct {
    int status;
    NetworkState expected;
  } cases[] = {{200, NetworkState::kOnline},  {204, NetworkState::kOnline},
               {401, NetworkState::kOnline},  {404, NetworkState::kOnline},
               {499, NetworkState::kOnline},  {500, NetworkState::kOffline},
               {503, NetworkState::kOffline}, {199, NetworkState::kOffline}};
  // Taken by reference because the address gives the case's number: for 204, the second entry, &c
  // - cases + 1 is 2, the requests expected so far.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    service.script("HEAD", kHealthPath, FakeReply::text(c.status, "ignored body"));
    // A 1xx head is no final reply: that probe can only end by its limit.
    const auto limit = c.status < 200 ? 500ms : 20s;
    EXPECT_EQ(probe_health(http, service.url(kHealthPath), limit, {}), c.expected);
    ASSERT_TRUE(service.wait_for_requests(&c - cases + 1));
  }
  for (const auto& request : service.requests()) {
    EXPECT_EQ(request.method, "HEAD");
    EXPECT_FALSE(request.header("Authorization").has_value());
    EXPECT_TRUE(request.body.empty());
  }
  // Asks the mapping directly, without a server having to send such a status.
  EXPECT_EQ(network_state_for_status(600), NetworkState::kOffline);
}

TEST(HealthProbe, FailuresAndSlowRepliesAreOffline) {
  const api::HttpClient http = client();
  EXPECT_EQ(probe_health(http, FakeService::refused_url(kHealthPath), 1s, {}),
            NetworkState::kOffline);

  FakeService service;
  FakeReply slow = FakeReply::empty(200);
  slow.delay = 3s;
  service.script("HEAD", kHealthPath, slow);
  // The reply would be a 200 after 3 s, so only the 100 ms limit can make this offline.
  EXPECT_EQ(probe_health(http, service.url(kHealthPath), 100ms, {}), NetworkState::kOffline);
}

TEST(HealthProbe, StoppedProbeHasNoOutcome) {
  FakeService service;
  FakeReply stalled = FakeReply::empty(200);
  stalled.stall = true;
  service.script("HEAD", kHealthPath, stalled);
  std::stop_source stop;
  // Stops the probe only once its request has arrived, so the stop hits it in flight.
  std::jthread canceller([&] {
    service.wait_for_requests(1);
    stop.request_stop();
  });
  EXPECT_EQ(probe_health(client(), service.url(kHealthPath), 60s, stop.get_token()), std::nullopt);
}

}  // namespace
}  // namespace lanternwick::net

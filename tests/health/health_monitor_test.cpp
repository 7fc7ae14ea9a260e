/*
 * Tests the health monitor's loop against local fake services, with a fake clock in place of the
 * waits between probes. The fixture runs the monitor on its own thread; a test alternates between
 * waiting for a round to finish and advancing the clock to start the next. Results are read from
 * the shared network state channel, and the services' request records show what was sent. The last
 * tests cover the monitor as a pool task and its default timings.
 */
#include "core/health/health_monitor.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/fake_service.h"

namespace lanternwick::net {
namespace {

using lanternwick::testing::FakeReply;
using lanternwick::testing::FakeService;
using namespace std::chrono_literals;

api::ApiClient client_for(const FakeService& service) {
  api::ApiClientOptions options;
  options.read_insecure_tls_variable = [] { return std::nullopt; };
  return *api::ApiClient::create(service.origin(), options);
}

// Drives the monitor's interval with a fake clock: each round is one probe, then one sleep.
class HealthMonitor : public ::testing::Test {
 protected:
  void start(const api::ApiClient& client, HealthMonitorTimings timings = {}) {
    // Captures client and timings by copy, because callers pass temporaries that are gone once
    // start() returns. Destroying the jthread requests a stop through `stop` and joins.
    monitor_ = std::jthread([=, this](std::stop_token stop) {
      run_health_monitor(client, timings, client.http_client(), channel_, stop, clock_);
    });
  }
  // Waits until the monitor has sent probe number `n` at `service` and gone back to sleep.
  void await_round(const FakeService& service, std::size_t n) {
    ASSERT_TRUE(service.wait_for_requests(n));
    // The monitor sleeps only after its probe, so a sleeper on the clock means the outcome is
    // already in the channel and can be read without a race.
    clock_->wait_for_sleepers(1);
  }
  // Matches the 30 s interval that the fixture's tests use. Call it only after await_round, when
  // the monitor is asleep and waiting for this step.
  void next_round() { clock_->advance(30s); }

  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  NetworkStateChannel channel_ = network_state_channel();
  // The services outlive the monitor (members die in reverse order), so its pooled connections
  // are closed before the services shut down.
  FakeService service_;
  FakeService other_;
  std::jthread monitor_;
};

TEST_F(HealthMonitor, PublishesOutcomesAndWakesOnlyOnChange) {
  FakeService& service = service_;
  // The replies are used in order, one a round: 503 and 500 both mean offline, while 404 means
  // online because the server did answer.
  service.script("HEAD", kHealthPath, FakeReply::empty(503));
  service.script("HEAD", kHealthPath, FakeReply::empty(500));
  service.script("HEAD", kHealthPath, FakeReply::empty(404));
  // Subscribing and noting the version before the start ensures that the first outcome counts as a
  // change.
  auto watcher = channel_.subscribe();
  const auto version = channel_.version();
  start(client_for(service));

  await_round(service, 1);  // the first probe runs at once, without waiting for the interval
  EXPECT_EQ(network_state(channel_), NetworkState::kOffline);
  EXPECT_EQ(watcher.wait_changed({}), WaitStatus::kChanged);

  next_round();
  await_round(service, 2);  // offline again: no waiter wakes
  EXPECT_FALSE(watcher.has_changed());
  // Two offline rounds raise the version by one in total: the first publishes, the second finds
  // the same state and leaves it alone.
  EXPECT_EQ(channel_.version(), version + 1);

  next_round();
  await_round(service, 3);
  EXPECT_EQ(network_state(channel_), NetworkState::kOnline);
  EXPECT_TRUE(watcher.has_changed());

  for (const auto& request : service.requests()) {
    EXPECT_EQ(request.method, "HEAD");
    EXPECT_EQ(request.path, kHealthPath);
    EXPECT_FALSE(request.header("Authorization").has_value());
  }
}

TEST_F(HealthMonitor, ProbesTheNewOriginAfterAChange) {
  FakeService& first = service_;
  FakeService& second = other_;
  first.route("HEAD", kHealthPath, [](const auto&) { return FakeReply::empty(200); });
  second.route("HEAD", kHealthPath, [](const auto&) { return FakeReply::empty(503); });
  api::ApiClient client = client_for(first);
  start(client);
  await_round(first, 1);
  EXPECT_EQ(network_state(channel_), NetworkState::kOnline);

  // The monitor holds a copy of this client, so the test also relies on copies sharing their
  // settings: the change made here must reach the running loop.
  ASSERT_TRUE(client.replace_settings(second.origin()).has_value());
  next_round();
  await_round(second, 1);
  EXPECT_EQ(network_state(channel_), NetworkState::kOffline);
  // Still the one probe from before the change, so the old origin was not asked again.
  EXPECT_EQ(first.request_count(), 1u);
}

TEST_F(HealthMonitor, SlowProbeIsOfflineAndNeverTouchesTheBreaker) {
  FakeService& service = service_;
  FakeReply stalled = FakeReply::empty(200);
  stalled.stall = true;  // answered only when the service shuts down
  service.script("HEAD", kHealthPath, stalled);
  service.script("HEAD", kHealthPath, FakeReply::empty(204));
  api::ApiClient client = client_for(service);
  // The fake clock stands still during the first round, so the 3 s limit passes in real time; it
  // is set below the default of 5 s to shorten the test.
  start(client, HealthMonitorTimings{.interval = 30s, .probe_timeout = 3s});
  await_round(service, 1);
  EXPECT_EQ(network_state(channel_), NetworkState::kOffline);
  EXPECT_EQ(client.breaker().failure_count(), 0u);

  next_round();
  await_round(service, 2);
  EXPECT_EQ(network_state(channel_), NetworkState::kOnline);
  // Version 0 after a timeout and a recovery shows that neither outcome published a change of the
  // circuit.
  EXPECT_EQ(client.breaker().circuit_watch().version(), 0u);
}

TEST(SpawnHealthMonitor, RunsOnThePoolUntilItShutsDown) {
  FakeService service;
  service.route("HEAD", kHealthPath, [](const auto&) { return FakeReply::empty(502); });
  NetworkStateChannel channel = network_state_channel();
  auto watcher = channel.subscribe();
  auto clock = std::make_shared<FakeClock>();
  {
    TaskPool pool;
    spawn_health_monitor(pool, client_for(service), channel, HealthMonitorTimings{}, clock);
    // A real-time deadline, so a monitor that never publishes fails the test instead of hanging
    // it.
    EXPECT_EQ(watcher.wait_changed({}, std::chrono::steady_clock::now() + 20s),
              WaitStatus::kChanged);
    EXPECT_EQ(network_state(channel), NetworkState::kOffline);
    // Nobody advances this clock, so after its first probe the task stays asleep and still counts
    // as running.
    EXPECT_EQ(pool.running(), 1u);
  }  // the pool's shutdown stops the monitor in its sleep
  EXPECT_EQ(service.request_count(), 1u);
}

TEST(HealthMonitorTimings, DefaultsAreTheDocumentedValues) {
  // The fixture's next_round() steps by this default interval, so the two must change together.
  const HealthMonitorTimings timings;
  EXPECT_EQ(timings.interval, 30s);
  EXPECT_EQ(timings.probe_timeout, 5s);
}

}  // namespace
}  // namespace lanternwick::net

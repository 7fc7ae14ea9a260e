// The network-status forwarder over the real watches of the health monitor and the breaker.

#include "app/shell/setup/network_status_forwarder.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/fake_app.h"

namespace lanternwick::shell {
namespace {

using ::testing::ElementsAre;

// Runs the forwarder against real network and circuit watches and a fake app that keeps the
// events, then compares their JSON payloads. The forwarder has a thread of its own, so a test
// waits with await_events before it reads the payloads, which also checks each event's name. One
// source changes at a time and its event is awaited before the next change; that fixes the index
// of each payload.
std::vector<std::string> payloads(const testing::FakeApp& app) {
  std::vector<std::string> out;
  for (const auto& e : app.events()) {
    EXPECT_EQ(e.name, "network-status-change");
    out.push_back(e.payload);
  }
  return out;
}

// Waits (bounded) until the app holds `n` events.
bool await_events(const testing::FakeApp& app, std::size_t n) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (app.events().size() < n) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(NetworkStatusPayload, WritesCircuitThenOnlineWithTheEventWords) {
  using net::CircuitState;
  using net::NetworkState;
  EXPECT_EQ(network_status_payload(CircuitState::kClosed, NetworkState::kOnline),
            R"({"circuit":"closed","online":"online"})");
  EXPECT_EQ(network_status_payload(CircuitState::kHalfOpen, NetworkState::kOffline),
            R"({"circuit":"halfOpen","online":"offline"})");
  EXPECT_EQ(network_status_payload(CircuitState::kOpen, NetworkState::kOnline),
            R"({"circuit":"open","online":"online"})");
}

TEST(NetworkStatusForwarder, SendsTheCurrentValuesAtStartThenEveryChange) {
  testing::FakeApp app;
  auto network = net::network_state_channel();
  net::CircuitBreaker breaker;
  // The app, the channel and the breaker are declared first, so they outlive this thread: when a
  // failed ASSERT leaves the test early, the jthread destructor asks for a stop and joins before
  // they go.
  std::jthread forwarder([&](std::stop_token stop) {
    run_network_status_forwarder(stop, app, network, breaker.circuit_watch());
  });
  ASSERT_TRUE(await_events(app, 1));
  EXPECT_THAT(payloads(app), ElementsAre(R"({"circuit":"closed","online":"online"})"));

  breaker.set_circuit_state(net::CircuitState::kHalfOpen);
  ASSERT_TRUE(await_events(app, 2));
  EXPECT_EQ(payloads(app)[1], R"({"circuit":"halfOpen","online":"online"})");

  net::set_network_state(network, net::NetworkState::kOffline);
  ASSERT_TRUE(await_events(app, 3));
  // Each payload carries both values, so the circuit is still halfOpen from the earlier change.
  EXPECT_EQ(payloads(app)[2], R"({"circuit":"halfOpen","online":"offline"})");

  forwarder.request_stop();
  forwarder.join();  // a stop ends it, relays included
}

TEST(NetworkStatusForwarder, EndsWhenAWatchCloses) {
  testing::FakeApp app;
  auto network = net::network_state_channel();
  net::CircuitBreaker breaker;
  // The empty stop token can never be triggered, so only the closed channel can end this run; the
  // breaker's watch stays open.
  std::jthread forwarder(
      [&] { run_network_status_forwarder({}, app, network, breaker.circuit_watch()); });
  ASSERT_TRUE(await_events(app, 1));
  network.close();
  forwarder.join();  // returns without a stop request
}

}  // namespace
}  // namespace lanternwick::shell

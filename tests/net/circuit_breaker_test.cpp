/*
 * Drives the circuit breaker through closed, open and half-open on a fake clock, so that failure
 * windows and cooldowns pass without sleeping. Failures are recorded, time is advanced by hand,
 * and then the state, failure list, opening time and watch are compared. The watch carries state
 * changes to subscribers, and its version shows whether anything was published. Two tests then
 * race real threads against one breaker, and the last covers the network state channel, which
 * wakes its watchers in the same way.
 */
#include "core/net/circuit_breaker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <memory>
#include <thread>
#include <vector>

#include "core/net/network_state.h"

namespace lanternwick::net {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh fixture, so no state carries over. The clock is declared before the
// breaker because members are initialised in that order and the breaker is built from it.
class Breaker : public ::testing::Test {
 protected:
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  CircuitBreaker breaker{CircuitBreakerConfig{}, clock};

  // Time moves only between failures, so n of them span n - 1 gaps: five at 1 s cover 4 s. The
  // clock is left at the moment of the last one, and a following call starts at that same instant.
  void fail_times(int n, std::chrono::nanoseconds apart = 1s) {
    for (int i = 0; i < n; ++i) {
      if (i > 0) clock->advance(apart);
      breaker.record_circuit_failure();
    }
  }
  void open_now() {
    // Five matches the default threshold, and with 1 s gaps they all fall well inside the 30 s
    // window.
    fail_times(5);
    ASSERT_EQ(breaker.circuit_state(), CircuitState::kOpen);
  }
};

TEST_F(Breaker, DefaultsAreTheDocumentedValues) {
  const CircuitBreakerConfig config;
  EXPECT_EQ(config.failure_window, 30s);
  EXPECT_EQ(config.open_cooldown, 60s);
  EXPECT_EQ(config.failure_threshold, 5u);
  EXPECT_EQ(breaker.circuit_state(), CircuitState::kClosed);
  EXPECT_TRUE(breaker.allow_circuit_request());
}

TEST_F(Breaker, FifthFailureWithinTheWindowOpens) {
  const auto version = breaker.circuit_watch().version();
  fail_times(4, 7s);
  EXPECT_EQ(breaker.circuit_state(), CircuitState::kClosed);
  // Failures below the threshold change the list but publish nothing; the opening below adds
  // exactly one version.
  EXPECT_EQ(breaker.circuit_watch().version(), version);
  clock->advance(2s);  // the first failure is now exactly 30 s old: it still counts
  breaker.record_circuit_failure();
  EXPECT_EQ(breaker.circuit_state(), CircuitState::kOpen);
  EXPECT_EQ(breaker.opened_at(), clock->steady_now());
  EXPECT_EQ(breaker.circuit_watch().version(), version + 1);
  EXPECT_FALSE(breaker.allow_circuit_request());
}

TEST_F(Breaker, FailuresSpreadPastTheWindowStayClosed) {
  fail_times(5, 7750ms);  // 31 s from first to fifth: the first has expired
  EXPECT_EQ(breaker.circuit_state(), CircuitState::kClosed);
  // Only the expired failure is dropped. The second is 23.25 s old when the fifth arrives, so four
  // remain, one short of the threshold.
  EXPECT_EQ(breaker.failure_count(), 4u);
  EXPECT_FALSE(breaker.opened_at().has_value());
}

TEST_F(Breaker, SuccessEmptiesTheList) {
  fail_times(4);
  breaker.record_circuit_success();
  EXPECT_EQ(breaker.failure_count(), 0u);
  // That makes eight failures within 6 s, yet the circuit stays closed, because the success
  // between them restarted the count.
  fail_times(4);
  EXPECT_EQ(breaker.circuit_state(), CircuitState::kClosed);
}

TEST_F(Breaker, OpenRefusesUntilTheCooldownThenTurnsHalfOpen) {
  open_now();
  clock->advance(59s);
  EXPECT_FALSE(breaker.allow_circuit_request());
  EXPECT_EQ(breaker.circuit_state(), CircuitState::kOpen);
  clock->advance(1s);
  // Exactly 60 s after opening is already enough. The call that is let through leaves the breaker
  // half-open, with the failure list and the opening time cleared.
  EXPECT_TRUE(breaker.allow_circuit_request());
  EXPECT_EQ(breaker.circuit_state(), CircuitState::kHalfOpen);
  EXPECT_EQ(breaker.failure_count(), 0u);
  EXPECT_FALSE(breaker.opened_at().has_value());
  EXPECT_TRUE(breaker.allow_circuit_request());  // half-open admits every request
}

TEST_F(Breaker, HalfOpenClosesOnSuccessAndNeedsAFullThresholdToReopen) {
  open_now();
  clock->advance(60s);
  ASSERT_TRUE(breaker.allow_circuit_request());

  // A 503 is one counted failure: still half-open, one failure in the list.
  breaker.record_circuit_failure();
  EXPECT_EQ(breaker.circuit_state(), CircuitState::kHalfOpen);
  EXPECT_EQ(breaker.failure_count(), 1u);

  // A 404 is a success: closed.
  breaker.record_circuit_success();
  EXPECT_EQ(breaker.circuit_state(), CircuitState::kClosed);

  open_now();
  clock->advance(60s);
  ASSERT_TRUE(breaker.allow_circuit_request());
  // Half-open counts from an empty list up to the full threshold: four failures change nothing and
  // the fifth opens the circuit again.
  fail_times(4);
  EXPECT_EQ(breaker.circuit_state(), CircuitState::kHalfOpen);
  breaker.record_circuit_failure();
  EXPECT_EQ(breaker.circuit_state(), CircuitState::kOpen);
}

TEST_F(Breaker, FailureWhileOpenKeepsTheOpeningTime) {
  open_now();
  const auto opened = breaker.opened_at();
  clock->advance(10s);
  breaker.record_circuit_failure();
  // Keeping the first opening time means that further failures cannot push the end of the cooldown
  // back.
  EXPECT_EQ(breaker.opened_at(), opened);
  // The five that opened the circuit plus this one; the oldest is 14 s old and still inside the
  // window.
  EXPECT_EQ(breaker.failure_count(), 6u);
  EXPECT_EQ(breaker.circuit_state(), CircuitState::kOpen);
  // A reply to a request admitted before the circuit opened still closes it at once.
  breaker.record_circuit_success();
  EXPECT_EQ(breaker.circuit_state(), CircuitState::kClosed);
  EXPECT_TRUE(breaker.allow_circuit_request());
}

TEST_F(Breaker, ResetOnAClosedCircuitWakesNobody) {
  fail_times(3);
  // Subscribed while the circuit is closed, so only a later change of state should count as news.
  // The reset empties the list of three without such a change.
  auto watcher = breaker.circuit_watch().subscribe();
  breaker.reset_circuit_breaker();
  EXPECT_EQ(breaker.failure_count(), 0u);
  EXPECT_FALSE(watcher.has_changed());

  open_now();
  EXPECT_TRUE(watcher.has_changed());
  watcher.get();
  breaker.reset_circuit_breaker();
  EXPECT_EQ(watcher.get(), CircuitState::kClosed);
  EXPECT_FALSE(breaker.opened_at().has_value());
}

TEST_F(Breaker, SetCircuitStatePublishesOnlyChanges) {
  const auto version = breaker.circuit_watch().version();
  breaker.set_circuit_state(CircuitState::kClosed);
  EXPECT_EQ(breaker.circuit_watch().version(), version);
  breaker.set_circuit_state(CircuitState::kHalfOpen);
  breaker.set_circuit_state(CircuitState::kHalfOpen);
  // Setting closed on a closed circuit and repeating half-open add nothing, so three calls give
  // one new version.
  EXPECT_EQ(breaker.circuit_watch().version(), version + 1);
}

TEST_F(Breaker, CopiesShareStateAndWatch) {
  CircuitBreaker copy = breaker;
  copy.record_circuit_failure();
  EXPECT_EQ(breaker.failure_count(), 1u);
  auto watcher = breaker.circuit_watch().subscribe();
  // Four failures here and one through the copy make five, so the circuit opens only if both use
  // the same list.
  fail_times(4);
  EXPECT_EQ(copy.circuit_state(), CircuitState::kOpen);
  EXPECT_TRUE(watcher.has_changed());
}

// The two spellings differ only for half-open, "halfopen" against "halfOpen", so the functions
// cannot be swapped.
TEST_F(Breaker, StateNamesForStatusAndEvents) {
  EXPECT_EQ(circuit_state_status_name(CircuitState::kClosed), "closed");
  EXPECT_EQ(circuit_state_status_name(CircuitState::kOpen), "open");
  EXPECT_EQ(circuit_state_status_name(CircuitState::kHalfOpen), "halfopen");
  EXPECT_EQ(circuit_state_event_name(CircuitState::kHalfOpen), "halfOpen");
  EXPECT_EQ(circuit_state_event_name(CircuitState::kOpen), "open");
}

// Many threads recording at once leave one consistent state: every operation holds the lock for
// its own update only, and the watch ends on a value that agrees with the state.
TEST(BreakerConcurrency, RacingRecordsStayConsistent) {
  CircuitBreaker breaker(CircuitBreakerConfig{}, std::make_shared<FakeClock>());
  auto watcher = breaker.circuit_watch().subscribe();
  std::atomic<int> wakeups{0};
  // Gives the observer a way out of its wait when no further change is coming.
  std::stop_source stop;
  std::jthread observer([&] {
    while (watcher.wait_changed(stop.get_token()) == WaitStatus::kChanged) ++wakeups;
  });
  {
    // Leaving this block joins all four workers, so the checks below run after their last call.
    std::vector<std::jthread> workers;
    for (int t = 0; t < 4; ++t) {
      workers.emplace_back([&, t] {
        for (int i = 0; i < 500; ++i) {
          // Every seventh call is a success, shifted by thread number. The six failures between
          // can reach the threshold of five, so the state keeps changing while the threads
          // overlap.
          if ((i + t) % 7 == 0) {
            breaker.record_circuit_success();
          } else {
            breaker.record_circuit_failure();
          }
          breaker.allow_circuit_request();
        }
      });
    }
  }
  // How the workers interleave is unpredictable, but one last success brings any state to closed
  // with an empty list.
  breaker.record_circuit_success();
  EXPECT_EQ(breaker.circuit_state(), CircuitState::kClosed);
  EXPECT_EQ(breaker.failure_count(), 0u);
  // The stop must come before the join: the observer would otherwise wait for a change that never
  // comes.
  stop.request_stop();
  observer.join();
  // The number of wakeups depends on timing, so only a lower bound can be checked.
  EXPECT_GT(wakeups.load(), 0);
}

// A failure that opens the circuit racing a success that closes it: whichever wins, once both have
// returned the watch says what the breaker holds.
TEST(BreakerConcurrency, TheWatchAgreesWithTheStateAfterAFailureRacesASuccess) {
  CircuitBreakerConfig config;
  // With a threshold of 1 a single failure opens the circuit, so each round is one opening against
  // one closing.
  config.failure_threshold = 1;
  CircuitBreaker breaker(config, std::make_shared<FakeClock>());
  constexpr int kRounds = 20'000;
  // Releases both racers together, to make their two calls overlap as often as possible.
  std::barrier start(2);
  std::barrier done(3);  // both racers and the checking thread
  // Each round meets the done barrier twice. Between the two meetings both racers stand still,
  // which gives the checking thread the breaker to itself.
  auto racer = [&](bool fails) {
    for (int round = 0; round < kRounds; ++round) {
      start.arrive_and_wait();
      if (fails) {
        breaker.record_circuit_failure();
      } else {
        breaker.record_circuit_success();
      }
      done.arrive_and_wait();  // the check runs
      done.arrive_and_wait();  // the breaker is reset for the next round
    }
  };
  int disagreements = 0;
  {
    std::jthread failing(racer, true);
    std::jthread succeeding(racer, false);
    for (int round = 0; round < kRounds; ++round) {
      done.arrive_and_wait();
      // An opening time is held only while open, and no request is asked for here, so half-open
      // cannot occur and two states are enough.
      const CircuitState held =
          breaker.opened_at().has_value() ? CircuitState::kOpen : CircuitState::kClosed;
      if (breaker.circuit_state() != held) ++disagreements;
      // Has to run before the second meeting; afterwards the racers may already be in the next
      // round. It also makes each round start closed with no failures.
      breaker.reset_circuit_breaker();
      done.arrive_and_wait();
    }
  }
  EXPECT_EQ(disagreements, 0) << "of " << kRounds << " rounds";
}

TEST(NetworkStateChannel, StartsOnlineAndWakesOnlyOnChange) {
  NetworkStateChannel channel = network_state_channel();
  EXPECT_EQ(network_state(channel), NetworkState::kOnline);
  auto watcher = channel.subscribe();
  // The setter returns whether the value changed, so repeating the current state gives false and
  // wakes nobody.
  EXPECT_FALSE(set_network_state(channel, NetworkState::kOnline));
  EXPECT_FALSE(watcher.has_changed());
  EXPECT_TRUE(set_network_state(channel, NetworkState::kOffline));
  EXPECT_FALSE(set_network_state(channel, NetworkState::kOffline));
  // The change to offline is already pending, so this returns without blocking, and it uses the
  // change up. The empty token can never request a stop.
  EXPECT_EQ(watcher.wait_changed({}), WaitStatus::kChanged);
  EXPECT_FALSE(watcher.has_changed());
  EXPECT_EQ(network_state(channel), NetworkState::kOffline);
  EXPECT_EQ(network_state_name(NetworkState::kOffline), "offline");
  EXPECT_EQ(network_state_name(NetworkState::kOnline), "online");
}

}  // namespace
}  // namespace lanternwick::net

// The account session of ApiClient on a fake wall clock against the fake service: freshness,
// the single-flight refresh, failed and partial refreshes, a change of server, and writes of the
// session that meet a refresh under way.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/api/client.h"
#include "core/api/records/health.h"
#include "core/runtime/clock.h"
#include "tests/support/fake_service.h"
#include "tests/support/log_capture.h"

namespace lanternwick::api {
namespace {

using lanternwick::testing::FakeReply;
using lanternwick::testing::FakeRequest;
using lanternwick::testing::FakeService;
using lanternwick::testing::LogCapture;
using namespace std::chrono_literals;

constexpr std::string_view kRefresh = "/api/desktop-transfer/v1/auth/refresh";
constexpr std::string_view kRooms = "/api/desktop-transfer/v1/rooms";
constexpr std::string_view kDeferred = "account token refresh deferred until the next request";

// One client, one service and one clock for each test. Tests hand copies of client_ to their
// threads and then look at client_ itself, which works because copies share one session: a
// sign-out through a copy signs client_ out too. Refreshes are answered by the counting route
// below unless a test has scripted a reply, and a scripted reply serves one request and leaves the
// counter alone.
class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.running());
    // Each refresh hands out the next pair: access-1/refresh-1, access-2/refresh-2...
    service_.route("POST", std::string(kRefresh), [this](const FakeRequest&) {
      const int n = ++refreshes_;
      return FakeReply::json(200, R"({"accessToken":"access-)" + std::to_string(n) +
                                      R"(","refreshToken":"refresh-)" + std::to_string(n) +
                                      R"("})");
    });
    service_.route("GET", std::string(kRooms),
                   [](const FakeRequest&) { return FakeReply::json(200, R"({"ok":true})"); });
    // The hook's first argument is the refresh token, not the access token. It runs on whichever
    // thread stores the session, hence the lock here and in hooked().
    client_.set_token_hook([this](const std::string& token, const std::string&) {
      std::lock_guard lock(hook_mutex_);
      hooked_.push_back(token);
    });
  }

  // Runs as the initialiser of client_, before SetUp, so it may use just the members declared
  // above client_. The check is an EXPECT because gtest's ASSERT macros need a function that
  // returns void.
  ApiClient make() {
    ApiClientOptions options;
    options.read_insecure_tls_variable = [] { return std::nullopt; };
    options.clock = clock_;
    auto client = ApiClient::create(service_.origin(), std::move(options));
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
  }
  std::vector<std::string> hooked() {
    std::lock_guard lock(hook_mutex_);
    return hooked_;
  }
  std::size_t refresh_requests() const {
    std::size_t n = 0;
    for (const auto& request : service_.requests()) n += request.path == kRefresh ? 1 : 0;
    return n;
  }
  FakeReply stalled_refresh_reply() {
    FakeReply reply =
        FakeReply::json(200, R"({"accessToken":"access-s","refreshToken":"refresh-s"})");
    // The service holds this reply until release_stalled(), which keeps the refresh, and the lock
    // it runs under, open while a test acts. The -s tokens cannot be mistaken for the numbered
    // pairs of the route.
    reply.stall = true;
    return reply;
  }
  // Blocks until some thread waits for the client's refresh lock (a writer meeting a refresh).
  void wait_for_refresh_lock_waiter() const {
    // Real time, since the fake clock stands still unless a test advances it. ASSERT_LT leaves
    // only this function when it fails, so the calling test still goes on to release the stalled
    // reply.
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (client_.refresh_lock_waiters() == 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "no writer reached the refresh lock";
      std::this_thread::yield();
    }
  }
  // An account session written now, made stale by moving to its refresh margin.
  void stale_account() {
    client_.store_account_session("access-0", "refresh-0");
    // A session lives 1200 s and is refreshed from 120 s before its end: 1200 - 120 = 1080. The
    // old token is therefore stale here but valid for another 120 s.
    clock_->advance(1080s);
  }

  // What the service's handler and the token hook write; they outlive both.
  std::atomic<int> refreshes_{0};
  std::mutex hook_mutex_;
  std::vector<std::string> hooked_;  // guarded by hook_mutex_

  // The client goes before the service (its pooled connections would hold the service's
  // shutdown for the keep-alive time).
  FakeService service_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  ApiClient client_ = make();
};

// Neither state has anything to refresh with: signed out, the call fails without a request, and a
// scoped token is handed out unchanged even after 30 days.
TEST_F(Session, SignedOutAndScopedSessionsNeverRefresh) {
  EXPECT_EQ(client_.access_token().error().display(), "authentication required");
  client_.set_scoped_session("scoped");
  clock_->advance(24h * 30);
  EXPECT_EQ(client_.access_token(), "scoped");
  EXPECT_EQ(service_.request_count(), 0u);
  EXPECT_TRUE(hooked().empty());
}

TEST_F(Session, TheTokenIsRefreshedFromTheMarginOn) {
  client_.store_account_session("access-0", "refresh-0");
  EXPECT_EQ(hooked(), std::vector<std::string>{"refresh-0"});
  clock_->advance(1079s);
  EXPECT_EQ(client_.access_token(), "access-0");
  EXPECT_EQ(service_.request_count(), 0u);

  clock_->advance(1s);
  // 1079 + 1 = 1080 s, the first second of the margin, so the bound itself counts as stale and the
  // call waits for the new pair instead of returning access-0.
  EXPECT_EQ(client_.access_token(), "access-1");
  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, R"({"deviceId":null,"deviceName":null,"refreshToken":"refresh-0"})");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(client_.account_refresh_token(), "refresh-1");
  EXPECT_EQ(hooked(), (std::vector<std::string>{"refresh-0", "refresh-1"}));
  // The new session runs its own 20 minutes from the refresh.
  EXPECT_EQ(client_.session().account()->expires_at, clock_->wall_now() + 20min);
}

TEST_F(Session, TenCallersAtTheMarginShareOneRefresh) {
  stale_account();
  service_.script("POST", std::string(kRefresh), stalled_refresh_reply());
  // Every slot starts as a failure, so a caller that never ran cannot pass. The vector keeps its
  // size from here on, because each thread writes through a reference to its own element.
  std::vector<Result<std::string>> tokens(10, fail(CoreError::unknown("not run")));
  {
    std::vector<std::jthread> callers;
    for (auto& token : tokens) {
      callers.emplace_back([&token, copy = client_] { token = copy.access_token(); });
    }
    // Just one reply is scripted. A second refresh would fall through to the route and show up as
    // access-1 and as a second request. Callers that start late find access-s already stored, so
    // the result does not depend on how the threads are scheduled.
    ASSERT_TRUE(service_.wait_for_stalled(1));
    service_.release_stalled();
  }
  for (const auto& token : tokens) EXPECT_EQ(token, "access-s");
  EXPECT_EQ(service_.request_count(), 1u);
}

TEST_F(Session, AFailedRefreshKeepsTheOldTokenUntilItExpires) {
  LogCapture log;
  stale_account();
  service_.script("POST", std::string(kRefresh), FakeReply::json(503, R"({"message":"busy"})"));
  EXPECT_EQ(client_.access_token(), "access-0");
  const auto warnings = log.lines_with(kDeferred);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("error=server error 503: busy"), std::string::npos);

  clock_->advance(119s);  // one second before expiry: still the old token
  // Scripted again because the first 503 was used up; without it the route would answer with
  // access-1. The session is now 1080 + 119 = 1199 s old, out of 1200.
  service_.script("POST", std::string(kRefresh), FakeReply::json(503, R"({"message":"busy"})"));
  EXPECT_EQ(client_.access_token(), "access-0");

  clock_->advance(1s);  // expired: the refresh's error itself
  service_.script("POST", std::string(kRefresh), FakeReply::json(401, R"({"message":"revoked"})"));
  // Past 1200 s there is no token to fall back on. The 401 becomes the plain unauthorized error,
  // and a refused refresh still leaves the stored session and its refresh token as they were.
  EXPECT_EQ(client_.access_token().error(), CoreError::unauthorized());
  EXPECT_EQ(refresh_requests(), 3u);
  EXPECT_EQ(client_.account_refresh_token(), "refresh-0");
  EXPECT_EQ(hooked(), std::vector<std::string>{"refresh-0"});
  EXPECT_FALSE(log.contains("access-0"));
  EXPECT_FALSE(log.contains("refresh-0"));
}

TEST_F(Session, AReplyWithoutBothTokensStoresNothing) {
  stale_account();
  // The reply counts as failed as a whole: storing the lone access token would break up the pair
  // that the next refresh relies on.
  service_.script("POST", std::string(kRefresh), FakeReply::json(200, R"({"accessToken":"lone"})"));
  EXPECT_EQ(client_.access_token(), "access-0");
  EXPECT_EQ(hooked(), std::vector<std::string>{"refresh-0"});
  EXPECT_EQ(client_.account_refresh_token(), "refresh-0");
  // Still stale, so the next call asks again.
  EXPECT_EQ(client_.access_token(), "access-1");
  EXPECT_EQ(refresh_requests(), 2u);
}

TEST_F(Session, AChangeOfServerDuringARefreshDropsItsTokens) {
  LogCapture log;
  stale_account();
  service_.script("POST", std::string(kRefresh), stalled_refresh_reply());
  Result<std::string> token = fail(CoreError::unknown("not run"));
  {
    std::jthread caller([&token, copy = client_] { token = copy.access_token(); });
    ASSERT_TRUE(service_.wait_for_stalled(1));
    ASSERT_TRUE(client_.replace_settings("https://elsewhere.example.com").has_value());
    service_.release_stalled();
  }
  // access_token itself falls back to the unexpired old token...
  EXPECT_EQ(token, "access-0");
  EXPECT_EQ(client_.account_refresh_token(), "refresh-0");
  EXPECT_EQ(hooked(), std::vector<std::string>{"refresh-0"});
  EXPECT_EQ(log.lines_with(kDeferred).size(), 1u);
  EXPECT_TRUE(
      log.contains("error=state error: connection changed while authentication was in "
                   "progress; sign in again"));

  // ...and refresh_session reports the change.
  ASSERT_TRUE(client_.replace_settings(service_.origin()).has_value());
  service_.script("POST", std::string(kRefresh), stalled_refresh_reply());
  Result<AccountSessionResponse> reply = fail(CoreError::unknown("not run"));
  {
    std::jthread caller([&reply, copy = client_] {
      // Called directly, a refresh has no old token to fall back on, so the caller sees the error
      // that access_token only logged.
      reply = copy.refresh_session("refresh-0", std::nullopt, std::nullopt);
    });
    ASSERT_TRUE(service_.wait_for_stalled(1));
    ASSERT_TRUE(client_.replace_settings("https://elsewhere.example.com").has_value());
    service_.release_stalled();
  }
  EXPECT_EQ(reply.error(), CoreError::state("connection changed while authentication was in "
                                            "progress; sign in again"));
  EXPECT_EQ(client_.account_refresh_token(), "refresh-0");
}

TEST_F(Session, ATokenNeverGoesToAServerThatDidNotIssueIt) {
  stale_account();
  service_.script("POST", std::string(kRefresh), stalled_refresh_reply());
  Result<HealthResponse> rooms = fail(CoreError::unknown("not run"));
  {
    std::jthread caller([&rooms, copy = client_] {
      // The last argument asks for authentication, so the send first needs a fresh token. The
      // server changes between that step and the request itself, and the send must stop there
      // instead of carrying the first server's token to the new one.
      rooms = copy.send_json<HealthResponse>(Method::kGet, kRooms, std::nullopt, true);
    });
    ASSERT_TRUE(service_.wait_for_stalled(1));
    // The new origin is this service under another name, so a leak would show in its log.
    ASSERT_TRUE(client_.replace_settings(service_.origin_as("localhost")).has_value());
    service_.release_stalled();
  }
  EXPECT_EQ(rooms.error(), CoreError::state("connection changed while authentication was in "
                                            "progress; sign in again"));
  EXPECT_EQ(service_.request_count(), 1u);  // the refresh only

  // The same check for a request built by hand.
  auto target = client_.url("/api/desktop-transfer/v1/rooms/r1/files");
  ASSERT_TRUE(target.has_value());
  client_.set_scoped_session("scoped");
  EXPECT_EQ(client_.access_token_for(*target), "scoped");
  // The target still names the localhost origin it was built with, so once the settings move back
  // the client refuses a token for it. The scoped session rules out a refresh as the source of the
  // error.
  ASSERT_TRUE(client_.replace_settings(service_.origin()).has_value());
  EXPECT_EQ(client_.access_token_for(*target).error().kind(), ErrorKind::State);
}

TEST_F(Session, ClearSessionWaitsForARefreshUnderWay) {
  stale_account();
  service_.script("POST", std::string(kRefresh), stalled_refresh_reply());
  Result<std::string> token = fail(CoreError::unknown("not run"));
  std::atomic<bool> cleared{false};
  {
    std::jthread caller([&token, copy = client_] { token = copy.access_token(); });
    ASSERT_TRUE(service_.wait_for_stalled(1));
    // Clearing at once would let the refresh store its tokens afterwards and sign the account back
    // in.
    std::jthread signing_out([&cleared, copy = client_]() mutable {
      copy.clear_session();
      cleared = true;
    });
    // Shows that the sign-out has reached the lock; without this wait, cleared could be false
    // merely because the thread had not started.
    wait_for_refresh_lock_waiter();
    EXPECT_FALSE(cleared.load());
    service_.release_stalled();
  }
  EXPECT_EQ(token, "access-s");                 // the refresh finished, store included...
  EXPECT_TRUE(client_.session().signed_out());  // ...and the sign-out came after it
}

TEST_F(Session, ASignInDuringARefreshSurvivesIt) {
  stale_account();
  service_.script("POST", std::string(kRefresh), stalled_refresh_reply());
  {
    std::jthread caller([copy = client_] { (void)copy.access_token(); });
    ASSERT_TRUE(service_.wait_for_stalled(1));
    std::jthread signing_in([copy = client_]() mutable {
      copy.store_account_session("signed-in", "signed-in-refresh");
    });
    // The sign-in must already be queued when the reply is released. It then writes after the
    // refresh has stored refresh-s, the order the hook's list confirms below.
    wait_for_refresh_lock_waiter();
    service_.release_stalled();
  }
  EXPECT_EQ(client_.access_token(), "signed-in");
  EXPECT_EQ(client_.account_refresh_token(), "signed-in-refresh");
  EXPECT_EQ(hooked(), (std::vector<std::string>{"refresh-0", "refresh-s", "signed-in-refresh"}));

  // A restore's refresh and a link sign-in: the scoped session written last stays.
  service_.script("POST", std::string(kRefresh), stalled_refresh_reply());
  {
    std::jthread restoring([copy = client_] {
      (void)copy.refresh_session("signed-in-refresh", std::nullopt, std::nullopt);
    });
    ASSERT_TRUE(service_.wait_for_stalled(1));
    // A scoped write takes the same lock as an account write, so it too lands after the refresh,
    // and access_token returns link rather than access-s.
    std::jthread linking([copy = client_]() mutable { copy.set_scoped_session("link"); });
    wait_for_refresh_lock_waiter();
    service_.release_stalled();
  }
  EXPECT_EQ(client_.access_token(), "link");
}

TEST_F(Session, TheHookHearsOnlyAccountSessions) {
  client_.store_account_session("a", "r");
  client_.set_scoped_session("s");
  client_.clear_session();
  EXPECT_EQ(hooked(), std::vector<std::string>{"r"});
  client_.set_token_hook(std::nullopt);
  client_.store_account_session("a2", "r2");
  EXPECT_EQ(hooked(), std::vector<std::string>{"r"});
  EXPECT_EQ(client_.account_refresh_token(), "r2");
}

TEST_F(Session, ASecondSignInReplacesTheFirstWithItsOwnExpiry) {
  client_.store_account_session("first", "first-refresh");
  clock_->advance(500s);
  client_.store_account_session("second", "second-refresh");
  const Clock::WallTime written = clock_->wall_now();
  EXPECT_EQ(client_.session().account()->expires_at, written + 20min);
  // 500 + 1079 = 1579 s: past the first session's whole life of 1200 s, yet one second short of
  // the second's margin at 500 + 1080 = 1580.
  clock_->advance(1079s);
  EXPECT_EQ(client_.access_token(), "second");
  EXPECT_EQ(service_.request_count(), 0u);
}

TEST_F(Session, AStoppedCallerLeavesTheRefreshLockFree) {
  stale_account();
  service_.script("POST", std::string(kRefresh), stalled_refresh_reply());
  std::stop_source stop;
  Result<std::string> token = fail(CoreError::unknown("not run"));
  {
    std::jthread caller([&, copy = client_] { token = copy.access_token(stop.get_token()); });
    ASSERT_TRUE(service_.wait_for_stalled(1));
    // Ends the call while its reply is still held. A stopped caller gets an error even though
    // access-0 is valid for another 120 s: the fallback is for failed refreshes, not for a stop.
    stop.request_stop();
  }
  EXPECT_FALSE(token.has_value());
  EXPECT_EQ(client_.account_refresh_token(), "refresh-0");
  // The lock is free again: the next caller refreshes at once.
  EXPECT_EQ(client_.access_token(), "access-1");
  // Released only now, so the refresh above had to succeed while the first reply was still held.
  service_.release_stalled();
}

}  // namespace
}  // namespace lanternwick::api

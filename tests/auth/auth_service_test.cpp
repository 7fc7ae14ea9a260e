// AuthService against an in-memory secret store and the fake service: restore from a stored
// refresh token, ensure_session's short cut, the token hook, and failing stores that never end a
// sign-in.

#include "core/auth/auth_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/auth/secret_tool_secret_store.h"
#include "tests/auth/secret_tool_fixture.h"
#include "tests/support/fake_service.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace lanternwick::auth {
namespace {

using lanternwick::testing::FakeReply;
using lanternwick::testing::FakeRequest;
using lanternwick::testing::FakeService;
using lanternwick::testing::LogCapture;
using lanternwick::testing::MemorySecretStore;

constexpr std::string_view kRefresh = "/api/desktop-transfer/v1/auth/refresh";

class AuthServiceTest : public ::testing::Test {
 protected:
  // Every test depends on a live service. A fatal failure here keeps the test body from running,
  // so a service that did not come up is not mistaken for a broken sign-in.
  void SetUp() override { ASSERT_TRUE(service_.running()); }

  api::ApiClient make_client() {
    api::ApiClientOptions options;
    // The lookup is replaced by one that finds nothing, so the client's setup does not depend on
    // the environment of the machine that runs the tests.
    options.read_insecure_tls_variable = [] { return std::nullopt; };
    auto client = api::ApiClient::create(service_.origin(), std::move(options));
    // An ASSERT can't stand in a function that returns a value, so a failed creation is recorded
    // with EXPECT.
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
  }
  void refresh_answers(int status, std::string body) {
    // The handler runs when a request arrives, after this method has returned, so it captures
    // status and body by value; references would dangle.
    service_.route("POST", std::string(kRefresh),
                   [status, body](const FakeRequest&) { return FakeReply::json(status, body); });
  }
  // The count is not narrowed to the refresh route, so an expected 0 also rules out requests to
  // other routes.
  std::size_t refresh_requests() const { return service_.request_count(); }
  // A refresh token as a sign-in on this service stored it: beside the origin that issued it.
  void store_token(const std::string& token) {
    // The entries are put straight into the map instead of going through the store's own calls.
    // That keeps `writes` empty, so whatever a test later finds there was written by the code
    // under test.
    store_->values[std::string(kRefreshTokenKey)] = token;
    // The origin is taken from a client's server_url(), the same form the restore test expects to
    // be written back.
    store_->values[std::string(kRefreshTokenOriginKey)] = make_client().server_url();
  }

  FakeService service_;  // declared first: destroyed after every client
  // Ownership is shared with each AuthService, so a test can still inspect reads, writes and
  // values after the service is gone.
  std::shared_ptr<MemorySecretStore> store_ = std::make_shared<MemorySecretStore>();
};

// Follows one rotation from end to end: "refresh-old" goes out in the request body, the reply
// brings "refresh-new", and that value must reach the caller, the session and the store without
// showing up in the log.
TEST_F(AuthServiceTest, RestoreWithStoredTokenRefreshesAndPersistsTheRotatedTokenTwice) {
  LogCapture logs;
  refresh_answers(200, R"({"accessToken":"access-new","refreshToken":"refresh-new"})");
  store_token("refresh-old");
  {
    // The inner block ends the service before the requests and writes are examined, so the checks
    // below see the final state.
    AuthService auth(make_client(), store_);
    auto reply = auth.restore_account_session(std::nullopt, std::nullopt);
    ASSERT_TRUE(reply.has_value()) << reply.error().display();
    EXPECT_EQ(reply->refresh_token, "refresh-new");

    // The client now holds the refreshed account session.
    const auto session = auth.api().session();
    // A null account would make the next line dereference nothing, so this check has to be fatal.
    ASSERT_NE(session.account(), nullptr);
    EXPECT_EQ(session.account()->access_token, "access-new");
  }
  ASSERT_EQ(service_.requests().size(), 1u);
  EXPECT_NE(service_.requests()[0].body.find(R"("refreshToken":"refresh-old")"), std::string::npos);
  // Once by the hook when the client stored the session, once by the restore itself; each time
  // the issuing origin first.
  const std::string origin = make_client().server_url();
  // Four entries are two passes of origin then token. Comparing the whole vector checks the order
  // as well as the number.
  EXPECT_EQ(store_->writes,
            (std::vector<std::string>{origin, "refresh-new", origin, "refresh-new"}));
  EXPECT_EQ(store_->values[std::string(kRefreshTokenOriginKey)], origin);
  EXPECT_EQ(store_->values[std::string(kRefreshTokenKey)], "refresh-new");
  // One line for each pass, which agrees with the two pairs of writes above.
  EXPECT_EQ(logs.lines_with("account refresh token persisted to secure storage").size(), 2u);
  EXPECT_FALSE(logs.contains("refresh-new"));
  EXPECT_FALSE(logs.contains("refresh-old"));
}

TEST_F(AuthServiceTest, RestoreWithNothingStoredIsUnauthorizedAndWritesNothing) {
  LogCapture logs;
  AuthService auth(make_client(), store_);
  auto reply = auth.restore_account_session(std::nullopt, std::nullopt);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().display(), "authentication required");
  // With no token there is nothing whose origin matters, so the restore ends after a single read.
  EXPECT_EQ(store_->reads, 1);
  EXPECT_TRUE(store_->writes.empty());
  EXPECT_EQ(refresh_requests(), 0u);
  EXPECT_TRUE(logs.contains("no account refresh token found in secure storage"));
}

// A token goes back only to the server that issued it; one of another server, or one stored
// without its origin, is kept for that server and nothing is sent.
TEST_F(AuthServiceTest, RestoreSendsNothingForATokenOfAnotherOrUnknownServer) {
  // The service would accept a refresh. If a token did slip out, it would be rotated and a session
  // opened, and the checks below would notice both.
  refresh_answers(200, R"({"accessToken":"access-new","refreshToken":"refresh-new"})");
  AuthService auth(make_client(), store_);
  // The first pass stores a foreign origin. The empty string selects the second case, a token with
  // no origin entry at all. store_token() rewrites both entries at the start of each pass, so
  // neither case inherits the state of the other.
  for (const char* origin : {"https://other.example", ""}) {
    store_token("refresh-old");
    if (*origin) {
      store_->values[std::string(kRefreshTokenOriginKey)] = origin;
    } else {
      store_->values.erase(std::string(kRefreshTokenOriginKey));
    }
    auto reply = auth.ensure_session(std::nullopt, std::nullopt);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().display(), "authentication required") << origin;
    // A refusal must not cost the user the token, which remains usable for the server it belongs
    // to.
    EXPECT_EQ(store_->values[std::string(kRefreshTokenKey)], "refresh-old");
  }
  // These checks stand after the loop because the counts add up: zero here covers both passes.
  EXPECT_EQ(refresh_requests(), 0u);
  EXPECT_TRUE(store_->writes.empty());
  EXPECT_TRUE(auth.api().session().signed_out());
}

TEST_F(AuthServiceTest, ReplyWithoutRotatedTokenWarnsAndOpensNoSession) {
  LogCapture logs;
  refresh_answers(200, R"({"accessToken":"access-new"})");
  store_token("refresh-old");
  AuthService auth(make_client(), store_);
  auto reply = auth.restore_account_session(std::nullopt, std::nullopt);
  // The call succeeds because the server did answer. What is missing is the session: an access
  // token alone neither signs the client in nor changes the store.
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(store_->writes.empty());
  EXPECT_TRUE(logs.contains("refresh response did not include a rotated refresh token"));
  EXPECT_TRUE(auth.api().session().signed_out());
}

TEST_F(AuthServiceTest, FailedRefreshKeepsTheStoredTokenAndTheHook) {
  refresh_answers(401, R"({"error":"invalid refresh token"})");
  store_token("refresh-old");
  AuthService auth(make_client(), store_);
  auto reply = auth.restore_account_session(std::nullopt, std::nullopt);
  ASSERT_FALSE(reply.has_value());
  // The 401 arrives as an Unauthorized error. The stored token must survive it, because a failed
  // refresh is not a sign-out.
  EXPECT_EQ(reply.error().kind(), ErrorKind::Unauthorized);
  EXPECT_EQ(store_->values[std::string(kRefreshTokenKey)], "refresh-old");

  // The hook stays installed: a later account sign-in is persisted.
  api::ApiClient client = auth.api();
  // The tokens are stored through a copy of the service's client. The hook still fires, so copies
  // act on the same session and the order "refresh-old" to "refresh-2" shows in the store.
  client.store_account_session("access-2", "refresh-2");
  EXPECT_EQ(store_->values[std::string(kRefreshTokenKey)], "refresh-2");
}

// The reply has two layers. The outer one says whether the call succeeded, and the inner optional
// is empty when a session was already held and no refresh took place. Both kinds of session,
// scoped and account, must take this short cut.
TEST_F(AuthServiceTest, EnsureSessionWithASessionHeldTouchesNeitherStoreNorNetwork) {
  AuthService auth(make_client(), store_);
  api::ApiClient client = auth.api();
  // Setting the session on the copy is enough for ensure_session() to see it, since the copy and
  // the service's own client share their session state.
  client.set_scoped_session("scoped-token");
  auto scoped = auth.ensure_session(std::nullopt, std::nullopt);
  ASSERT_TRUE(scoped.has_value());
  EXPECT_FALSE(scoped->has_value());

  client.store_account_session("access", "refresh");
  auto account = auth.ensure_session(std::nullopt, std::nullopt);
  ASSERT_TRUE(account.has_value());
  EXPECT_FALSE(account->has_value());
  // The counters cover both calls above, so neither the scoped nor the account session led to a
  // read.
  EXPECT_EQ(store_->reads, 0);
  EXPECT_EQ(refresh_requests(), 0u);
}

// The same broken store is met in two roles. A restore has nothing to go on without a read, so the
// store's error is returned. Saving is secondary to a sign-in that already worked, so its error
// goes only to the log.
TEST_F(AuthServiceTest, BrokenStoreFailsRestoreWithItsStateErrorButNeverASignIn) {
  LogCapture logs;
  store_->broken = true;
  AuthService auth(make_client(), store_);

  auto restored = auth.ensure_session(std::nullopt, std::nullopt);
  ASSERT_FALSE(restored.has_value());
  EXPECT_EQ(restored.error().display(), "state error: security keychain read failed: cannot start");

  // Persisting only logs; the session lives on in memory.
  auth.install_token_persistence();
  api::ApiClient client = auth.api();
  client.store_account_session("access", "refresh");
  EXPECT_NE(client.session().account(), nullptr);
  const auto warnings = logs.lines_with(
      "refresh token could not be persisted to secure storage; session continues in memory");
  // Persisting stops at its first failure, so several store operations do not give several
  // warnings.
  ASSERT_EQ(warnings.size(), 1u);
  // The error names a delete although a token was being saved: the first store operation that
  // persisting attempts is a removal, and that is the one that fails here.
  EXPECT_NE(warnings[0].find("error=state error: security keychain delete failed: cannot start"),
            std::string::npos);

  // These two functions hand back nothing to check, so the log is where a failed removal shows.
  remove_refresh_token(*store_);
  remove_scoped_session(*store_);
  EXPECT_TRUE(logs.contains("refresh token could not be removed from secure storage"));
  EXPECT_TRUE(logs.contains("Lanternwick scoped session could not be removed from secure storage"));
}

TEST_F(AuthServiceTest, InstallingTheHookTwiceLeavesOneHook) {
  AuthService auth(make_client(), store_);
  auth.install_token_persistence();
  auth.install_token_persistence();
  api::ApiClient client = auth.api();
  client.store_account_session("access", "refresh");
  // Counts the token and not the size of `writes`, because each pass also writes the origin. Two
  // hooks would give 2 here.
  EXPECT_EQ(std::count(store_->writes.begin(), store_->writes.end(), "refresh"), 1);
}

// A remembered sign-in survives a restart: the first run's hook writes the token through the
// secret-tool store, and a second run (new client, new service, new store) restores from it.
TEST_F(AuthServiceTest, RememberedSignInIsRestoredAfterARestartThroughSecretTool) {
  namespace fs = std::filesystem;
  // Declared before the environment guards, so it is destroyed after them: PATH is restored before
  // the folder it points into disappears.
  lanternwick::testing::TempDir dir;
  fs::create_directories(dir.path() / "bin");
  fs::create_directories(dir.path() / "state");
  // The copy is named secret-tool because the store finds its program by that name on PATH.
  fs::copy_file(testing::support_dir() / "fake-secret-tool", dir.path() / "bin" / "secret-tool");
  fs::permissions(dir.path() / "bin" / "secret-tool", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  // The fake's folder comes first so that it wins over an installed secret-tool. The old PATH
  // stays behind it for the other programs the tests run.
  lanternwick::testing::ScopedEnv path_env(
      "PATH", (dir.path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
  lanternwick::testing::ScopedEnv state_env("FAKE_SECRET_TOOL_STATE",
                                            (dir.path() / "state").string());
  refresh_answers(200, R"({"accessToken":"access-2","refreshToken":"refresh-2"})");

  {
    // The block ends the first service before the second exists. What passes between them is the
    // state folder of the fake tool, as it would be with a keyring.
    AuthService first(make_client(),
                      std::make_shared<SecretToolSecretStore>(std::string(kSecretStoreService)));
    // The issuing origin is stored along with the token; without it the second run would refuse to
    // send the token.
    persist_refresh_token(*first.secret_store(), "refresh-1", first.api().server_url());
    first.install_token_persistence();
  }
  AuthService second(make_client(),
                     std::make_shared<SecretToolSecretStore>(std::string(kSecretStoreService)));
  auto restored = second.ensure_session(std::nullopt, std::nullopt);
  ASSERT_TRUE(restored.has_value()) << restored.error().display();
  // Unlike the short cut for a held session, the inner optional is filled here, which proves that
  // a refresh took place.
  ASSERT_TRUE(restored->has_value());
  ASSERT_NE(second.api().session().account(), nullptr);
  EXPECT_EQ(second.api().session().account()->access_token, "access-2");
  // The refresh has replaced "refresh-1", so a third run would start from the rotated token.
  EXPECT_EQ(*second.secret_store()->get(kRefreshTokenKey), std::optional<std::string>("refresh-2"));
}

// A sign-in waiting for the lock must not land between the sign-out and the new origin, where it
// would keep the old server's tokens for the new one.
TEST_F(AuthServiceTest, AnOriginChangeAppliesTheNewOriginStillHoldingTheTransitionLock) {
  AuthService auth(make_client(), store_);
  store_token("refresh-old");
  // Three outcomes are kept apart: empty if the callback never ran, true if the lock was free,
  // false if it was held. Only the last one passes the comparison below.
  std::optional<bool> lock_was_free;
  auto ended = auth.end_session_for_origin_change([&]() -> Result<void> {
    // try_lock() is used because waiting here for a lock that the caller already holds would never
    // end.
    lock_was_free = auth.transition_lock().try_lock().has_value();
    return {};
  });
  ASSERT_TRUE(ended.has_value()) << ended.error().display();
  EXPECT_EQ(lock_was_free, false);
  EXPECT_FALSE(store_->values.contains(std::string(kRefreshTokenKey)));
  EXPECT_TRUE(auth.transition_lock().try_lock().has_value());  // released at the end

  // A deletion that fails changes nothing further; the failure of `apply` is the answer.
  store_->broken = true;
  // Shows that the callback is skipped when the deletion fails, so the new origin is not applied
  // while the old token may still be stored.
  bool applied = false;
  ended = auth.end_session_for_origin_change([&]() -> Result<void> {
    applied = true;
    return {};
  });
  EXPECT_FALSE(ended.has_value());
  EXPECT_FALSE(applied);
  store_->broken = false;
  // The store works again and the token is already gone, so the deletion succeeds and the
  // callback's own error comes back unchanged.
  EXPECT_EQ(auth.end_session_for_origin_change(
                [] { return Result<void>(fail(CoreError::io("disk gone"))); }),
            fail(CoreError::io("disk gone")));
}

// A keyring prompt nobody can see: secret-tool never answers. The sign-in still completes, after
// one time limit, with the session in memory and one warning.
TEST_F(AuthServiceTest, ASignInWithAStoreThatNeverAnswersCompletesInMemoryWithOneWarning) {
  namespace fs = std::filesystem;
  lanternwick::testing::TempDir dir;
  fs::create_directories(dir.path() / "bin");
  fs::create_directories(dir.path() / "state");
  fs::copy_file(testing::support_dir() / "fake-secret-tool", dir.path() / "bin" / "secret-tool");
  fs::permissions(dir.path() / "bin" / "secret-tool", fs::perms::owner_all);
  for (const char* command : {"lookup", "store", "clear"}) {
    // An empty file is enough: the presence of hang-lookup, hang-store or hang-clear makes the
    // fake tool hang on that command.
    std::ofstream(dir.path() / "state" / (std::string("hang-") + command));
  }
  const char* path = std::getenv("PATH");
  lanternwick::testing::ScopedEnv path_env(
      "PATH", (dir.path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
  lanternwick::testing::ScopedEnv state_env("FAKE_SECRET_TOOL_STATE",
                                            (dir.path() / "state").string());
  service_.route("POST", "/api/desktop-transfer/v1/auth/login", [](const FakeRequest&) {
    return FakeReply::json(200, R"({"accessToken":"AT-1","refreshToken":"RT-1",)"
                                R"("user":{"id":"u1","email":"e@x","role":"member"}})");
  });

  LogCapture logs;
  // The limit of 1 second keeps the test short.
  AuthService auth(make_client(), std::make_shared<SecretToolSecretStore>(
                                      std::string(kSecretStoreService), std::chrono::seconds(1)));
  auto signed_in = auth.login("e@x", "pw", SignInRequest{});
  ASSERT_TRUE(signed_in.has_value()) << signed_in.error().display();
  // `kept` tells the caller that the sign-in will not outlast the process, although the call
  // itself succeeded.
  EXPECT_FALSE(signed_in->kept);
  ASSERT_NE(auth.api().session().account(), nullptr);
  EXPECT_EQ(auth.api().session().account()->access_token, "AT-1");
  // The filter is broader than the expected message, so a warning about another entry would raise
  // the count and fail the test.
  const auto warnings = logs.lines_with("secure storage");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("refresh token could not be persisted to secure storage; session "
                             "continues in memory"),
            std::string::npos)
      << warnings[0];
  EXPECT_NE(warnings[0].find("secret-tool did not answer within 1 second"), std::string::npos)
      << warnings[0];
  // The hung tool was started once, not once per entry.
  std::ifstream calls(dir.path() / "state" / "calls");
  std::string line;
  // The fake closes the record of each call with an "--end--" line, so counting those lines counts
  // the calls. A second try after the first time-out would add another wait, and give 2.
  int ends = 0;
  while (std::getline(calls, line)) ends += line == "--end--";
  EXPECT_EQ(ends, 1);
}

}  // namespace
}  // namespace lanternwick::auth

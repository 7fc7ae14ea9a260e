// Sign-in, two-factor and sign-out through the command harness against the fake service.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/auth/secret_store.h"
#include "tests/support/command_harness.h"
#include "tests/support/log_capture.h"

namespace lanternwick::testing {
namespace {

const std::string kRefreshKey(auth::kRefreshTokenKey);
const std::string kScopedKey(auth::kScopedSessionKey);

std::vector<FakeRequest> requests_to(const FakeQuarrytide& service, std::string_view path) {
  std::vector<FakeRequest> found;
  // The log is filtered by path and keeps its order; the const_cast is there because service()
  // needs a non-const object.
  for (auto& request : const_cast<FakeQuarrytide&>(service).service().requests()) {
    if (request.path == path) found.push_back(std::move(request));
  }
  return found;
}

bool has_value(MemorySecretStore& secrets, const std::string& key) {
  std::lock_guard lock(secrets.mutex_);
  return secrets.values.contains(key);
}

// A missing key and an empty value both give an empty string; tests that need the difference use
// has_value.
std::string value_of(MemorySecretStore& secrets, const std::string& key) {
  std::lock_guard lock(secrets.mutex_);
  auto found = secrets.values.find(key);
  return found == secrets.values.end() ? std::string() : found->second;
}

// Puts a value straight into the map, so it does not show up in secrets.writes, which records what
// the commands wrote.
void seed(MemorySecretStore& secrets, const std::string& key, const std::string& value) {
  std::lock_guard lock(secrets.mutex_);
  secrets.values[key] = value;
}

// Returns the account's token or else the scoped one, and an empty string when signed out.
std::string session_access_token(CommandHarness& harness) {
  const auto session = harness.state().api.session();
  if (const auto* account = session.account()) return account->access_token;
  if (const auto* scoped = session.scoped()) return scoped->access_token;
  return {};
}

FakeUser user_e() {
  FakeUser user;
  user.id = "u1";
  user.email = "e@x";
  user.password = "pw";
  return user;
}

// Carries more than the page gets: answers pass on the user's id, email and role and leave out
// extra, the tokens and expiresAt.
constexpr const char* kSessionReply =
    R"({"accessToken":"AT-tok-1","refreshToken":"RT-tok-1","expiresAt":"x",)"
    R"("user":{"id":"u1","email":"e@x","role":"member","extra":1}})";

TEST(AccountCommandsTest, TwoFactorSignInStoresTheSessionOnlyAfterTheCode) {
  LogCapture logs;
  CommandHarness harness;
  auto& service = harness.service();
  service.service().script("POST", FakeQuarrytide::kLogin,
                           FakeReply::json(200, R"({"requires2FA":true,"pendingToken":"pt"})"));
  seed(harness.secrets(), kScopedKey, "{\"accessToken\":\"old\"}");

  auto login = harness.call("login", R"({"input":{"email":"e@x","password":"pw-Secret1"}})");
  ASSERT_TRUE(login.ok) << login.json;
  // The reply has a pending token but no session tokens, so login passes it to the page and stores
  // nothing; list_rooms below still has no credentials.
  EXPECT_EQ(login.json, R"({"pendingToken":"pt","requires2FA":true,"user":null})");
  EXPECT_TRUE(harness.state().api.session().signed_out());
  EXPECT_FALSE(has_value(harness.secrets(), kRefreshKey));
  EXPECT_FALSE(has_value(harness.secrets(), kScopedKey));  // every attempt removes it
  // Nothing was written, only deleted: the seeded scoped entry bypassed this list.
  EXPECT_TRUE(harness.secrets().writes.empty());
  EXPECT_EQ(harness.call("list_rooms").error(), "authentication required");

  service.service().script("POST", FakeQuarrytide::kVerify2fa, FakeReply::json(200, kSessionReply));
  // The page's code field goes out as totpCode in the request, checked below.
  auto verify = harness.call("verify_2fa", R"({"input":{"pendingToken":"pt","code":"123456"}})");
  ASSERT_TRUE(verify.ok) << verify.json;
  EXPECT_EQ(verify.json, R"({"user":{"email":"e@x","id":"u1","role":"member"}})");
  EXPECT_EQ(session_access_token(harness), "AT-tok-1");
  EXPECT_EQ(value_of(harness.secrets(), kRefreshKey), "RT-tok-1");

  const auto logins = requests_to(service, FakeQuarrytide::kLogin);
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].body,
            R"({"deviceId":null,"deviceName":null,"email":"e@x","password":"pw-Secret1"})");
  EXPECT_FALSE(logins[0].header("Authorization").has_value());
  const auto verifies = requests_to(service, FakeQuarrytide::kVerify2fa);
  ASSERT_EQ(verifies.size(), 1u);
  EXPECT_EQ(verifies[0].body,
            R"({"deviceId":null,"deviceName":null,"pendingToken":"pt","totpCode":"123456"})");

  // The word accessToken is listed too, since it would give away a logged reply body even if the
  // values had been masked.
  for (const char* secret : {"pw-Secret1", "AT-tok-1", "RT-tok-1", "123456", "accessToken"}) {
    EXPECT_FALSE(logs.contains(secret)) << secret;
  }
  EXPECT_TRUE(logs.contains("account refresh token persisted to secure storage"));
}

TEST(AccountCommandsTest, RefusedSignInsAnswerTheErrorAndKeepTheStoredToken) {
  CommandHarness harness;
  seed(harness.secrets(), kRefreshKey, "RT-earlier");
  struct Case {
    int status;
    const char* message;
    const char* answer;
  };
  // A 401 keeps the server's message for Invalid credentials; with the other text it becomes the
  // general authentication error, and a 429 drops its text as well.
  const Case cases[] = {
      {401, "Invalid credentials", "server error 401: Invalid credentials"},
      {401, "nope", "authentication required"},
      {429, "slow down", "rate limited"},
  };
  for (const Case& c : cases) {
    // Seeded in each round because the attempt before has removed it. The refresh token is seeded
    // once, above the loop, and has to last through all three refusals.
    seed(harness.secrets(), kScopedKey, "scoped");
    harness.service().fail_next("POST", FakeQuarrytide::kLogin, c.status, c.message);
    auto reply = harness.call("login", R"({"input":{"email":"e@x","password":"pw"}})");
    EXPECT_EQ(reply.error(), c.answer) << c.message;
    EXPECT_FALSE(has_value(harness.secrets(), kScopedKey)) << c.message;
    EXPECT_EQ(value_of(harness.secrets(), kRefreshKey), "RT-earlier") << c.message;
    EXPECT_TRUE(harness.state().api.session().signed_out()) << c.message;
  }
}

TEST(AccountCommandsTest, ForgetfulSignInDeletesTheEntryAndStopsRotationsBeingWritten) {
  CommandHarness harness;
  harness.service().add_user(user_e());
  // Without a remember field the sign-in counts as remembered, so this writes the entry that the
  // next one has to delete.
  ASSERT_TRUE(harness.call("login", R"({"input":{"email":"e@x","password":"pw"}})").ok);
  const std::string remembered = value_of(harness.secrets(), kRefreshKey);
  ASSERT_FALSE(remembered.empty());

  auto forgetful =
      harness.call("login", R"({"input":{"email":"e@x","password":"pw","remember":false}})");
  ASSERT_TRUE(forgetful.ok) << forgetful.json;
  EXPECT_EQ(forgetful.value()["requires2FA"], false);
  EXPECT_FALSE(has_value(harness.secrets(), kRefreshKey));

  // A rotation stores a new account session; no hook may write its token.
  const auto writes_before = harness.secrets().writes.size();
  // A copy taken before the refresh, so the two refresh tokens can be compared afterwards. Without
  // that comparison an unchanged write count would also fit a refresh that stored nothing.
  const auto session = harness.state().api.session();
  ASSERT_NE(session.account(), nullptr);
  ASSERT_TRUE(harness.state().api.refresh_session(session.account()->refresh_token, {}, {}));
  EXPECT_NE(harness.state().api.session().account()->refresh_token,
            session.account()->refresh_token);
  EXPECT_EQ(harness.secrets().writes.size(), writes_before);
  EXPECT_FALSE(has_value(harness.secrets(), kRefreshKey));
}

TEST(AccountCommandsTest, AReplyWithoutARefreshTokenKeepsTheEarlierSessionAndWarns) {
  LogCapture logs;
  CommandHarness harness;
  auto& script = harness.service().service();
  script.script("POST", FakeQuarrytide::kLogin, FakeReply::json(200, kSessionReply));
  ASSERT_TRUE(harness.call("login", R"({"input":{"email":"e@x","password":"pw"}})").ok);

  script.script("POST", FakeQuarrytide::kLogin,
                FakeReply::json(200, R"({"accessToken":"AT-only","requires2FA":false})"));
  auto reply = harness.call("login", R"({"input":{"email":"e@x","password":"pw"}})");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, R"({"pendingToken":null,"requires2FA":false,"user":null})");
  // AT-only came without a partner, so the earlier pair stays whole in memory and in the store,
  // although the command itself answers ok.
  EXPECT_EQ(session_access_token(harness), "AT-tok-1");
  EXPECT_EQ(value_of(harness.secrets(), kRefreshKey), "RT-tok-1");
  EXPECT_EQ(logs.lines_with("login response did not include a refresh token to remember").size(),
            1u);

  script.script("POST", FakeQuarrytide::kVerify2fa, FakeReply::json(200, R"({})"));
  // The input is given as an array here, its fields by position, and is accepted like the object
  // form.
  ASSERT_TRUE(harness.call("verify_2fa", R"({"input":["pt","1",null,null]})").ok);
  EXPECT_TRUE(logs.contains("2fa response did not include a refresh token to remember"));
  EXPECT_EQ(session_access_token(harness), "AT-tok-1");
}

TEST(AccountCommandsTest, TwoFactorStoresBothTokensEvenWhenTheReplyAsksAgain) {
  CommandHarness harness;
  // verify_2fa goes by the tokens present, not by requires2FA: both are here, so both are stored,
  // A2 in the session and R2 in the secret store. The flag does not reach the page either.
  harness.service().service().script(
      "POST", FakeQuarrytide::kVerify2fa,
      FakeReply::json(200, R"({"requires2FA":true,"accessToken":"A2","refreshToken":"R2"})"));
  auto reply = harness.call("verify_2fa", R"({"input":{"pendingToken":"pt","code":"1"}})");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, R"({"user":null})");
  EXPECT_EQ(session_access_token(harness), "A2");
  EXPECT_EQ(value_of(harness.secrets(), kRefreshKey), "R2");
}

TEST(AccountCommandsTest, AnOriginChangeDuringTheRequestDropsTheReply) {
  CommandHarness harness;
  FakeReply stalled = FakeReply::json(200, kSessionReply);
  stalled.stall = true;
  harness.service().service().script("POST", FakeQuarrytide::kLogin, stalled);

  // start() returns while the command is still waiting on the held reply, which lets the test
  // change the server in between.
  auto pending = harness.start("login", R"({"input":{"email":"e@x","password":"pw"}})");
  ASSERT_TRUE(harness.service().service().wait_for_stalled(1));
  // This address only has to differ from the service's origin. The reply, complete with both
  // tokens, now belongs to a server the client has left, so neither the session nor the store may
  // take it.
  ASSERT_TRUE(harness.state().api.replace_settings("http://127.0.0.1:9"));
  harness.service().service().release_stalled();

  const auto reply = pending.get();
  EXPECT_EQ(reply.error(),
            "state error: connection changed while authentication was in progress; sign in again");
  EXPECT_TRUE(harness.state().api.session().signed_out());
  EXPECT_FALSE(has_value(harness.secrets(), kRefreshKey));
}

TEST(AccountCommandsTest, AFailingStoreStillSignsInForThisRun) {
  LogCapture logs;
  CommandHarness harness;
  harness.secrets().broken = true;
  harness.service().service().script("POST", FakeQuarrytide::kLogin,
                                     FakeReply::json(200, kSessionReply));
  auto reply = harness.call("login", R"({"input":{"email":"e@x","password":"pw"}})");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(session_access_token(harness), "AT-tok-1");
  // One warning, and the page is told that the session will not outlive this run.
  EXPECT_EQ(logs.lines_with("secure storage").size(), 1u);
  EXPECT_TRUE(logs.contains(
      "refresh token could not be persisted to secure storage; session continues in memory"));
  // The field appears when a kept session was asked for and could not be kept; the later sign-in
  // with remember off lacks it.
  EXPECT_NE(reply.json.find(R"("sessionKept":false)"), std::string::npos) << reply.json;

  harness.service().service().script("POST", FakeQuarrytide::kLogin,
                                     FakeReply::json(200, kSessionReply));
  auto forgetful =
      harness.call("login", R"({"input":{"email":"e@x","password":"pw","remember":false}})");
  ASSERT_TRUE(forgetful.ok);
  // With remember off there are entries to delete rather than write, so these warnings are about
  // removal, and neither stops the sign-in.
  EXPECT_TRUE(logs.contains("Lanternwick scoped session could not be removed from secure storage"));
  EXPECT_TRUE(logs.contains("refresh token could not be removed from secure storage"));
  EXPECT_EQ(forgetful.json.find("sessionKept"), std::string::npos) << forgetful.json;  // none asked
}

// ---- Sign-out

void set_claim(CommandHarness& harness) {
  // Sets a claim under the exclusive lock; claim_set below takes the shared one. The tests use the
  // pair to see that logout drops the claim.
  std::unique_lock lock(harness.state().current_claim->mutex);
  app::LanternwickClaim claim;
  claim.room_id = "r1";
  claim.media_ids = {"m1"};
  harness.state().current_claim->claim = claim;
}

bool claim_set(CommandHarness& harness) {
  std::shared_lock lock(harness.state().current_claim->mutex);
  return harness.state().current_claim->claim.has_value();
}

TEST(LogoutCommandTest, SignedOutOrScopedSendsNothingAndClearsEverything) {
  {
    CommandHarness harness;
    auto reply = harness.call("logout");
    EXPECT_EQ(reply.json, R"({"ok":true})");
    EXPECT_EQ(harness.service().service().request_count(), 0u);
  }
  CommandHarness harness;
  // A scoped session has no refresh token to revoke, so logout stays off the network, but it still
  // clears the session, the stored entry and the claim.
  harness.state().api.set_scoped_session("scoped-token");
  seed(harness.secrets(), kScopedKey, "persisted");
  set_claim(harness);
  auto reply = harness.call("logout");
  EXPECT_EQ(reply.json, R"({"ok":true})");
  EXPECT_EQ(harness.service().service().request_count(), 0u);
  EXPECT_TRUE(harness.state().api.session().signed_out());
  EXPECT_FALSE(has_value(harness.secrets(), kScopedKey));
  EXPECT_FALSE(claim_set(harness));
}

TEST(LogoutCommandTest, TheStoredTokenIsRevokedBeforeTheOneInMemory) {
  CommandHarness harness;
  auto& service = harness.service();
  service.add_user(user_e());
  // Two different tokens make visible which one is sent. Only the stored one is revoked; the one
  // in memory is dropped without a request of its own.
  const std::string stored = service.issue_refresh_token("e@x");
  const std::string memory = service.issue_refresh_token("e@x");
  seed(harness.secrets(), kRefreshKey, stored);
  seed(harness.secrets(), std::string(auth::kRefreshTokenOriginKey), service.origin());
  harness.state().api.store_account_session("access", memory);

  EXPECT_EQ(harness.call("logout").json, R"({"ok":true})");
  const auto revokes = requests_to(service, FakeQuarrytide::kLogout);
  ASSERT_EQ(revokes.size(), 1u);
  EXPECT_EQ(revokes[0].body, R"({"refreshToken":")" + stored + R"("})");
  EXPECT_FALSE(revokes[0].header("Authorization").has_value());
  EXPECT_EQ(service.revoked_refresh_tokens(), 1u);
  EXPECT_TRUE(harness.state().api.session().signed_out());
  EXPECT_FALSE(has_value(harness.secrets(), kRefreshKey));
}

TEST(LogoutCommandTest, AFailedRevokeWarnsAndSignsOutAllTheSame) {
  struct Case {
    const char* name;
    FakeReply reply;
  };
  FakeReply cut = FakeReply::json(200, R"({"ok":true})");
  cut.cut_after = 0;
  // The body {"ok":true} is 11 bytes long; announcing 11 and cutting after 0 breaks the connection
  // before any of it arrives.
  cut.declared_length = 11;
  // Success needs a readable JSON reply: even a 200 counts as a failed revoke when its body is
  // empty or plain text.
  const Case cases[] = {
      {"empty 200", FakeReply::empty(200)},
      {"not json", FakeReply::text(200, "fine")},
      {"server error", FakeReply::json(500, R"({"error":"down"})")},
      {"dropped", cut},
  };
  for (const Case& c : cases) {
    LogCapture logs;
    CommandHarness harness;
    harness.state().api.store_account_session("access", "RT-mem-9");
    // Installed after the session was stored, so RT-mem-9 itself is not written. The list of
    // writes then stays empty unless logout leaves the hook in place for the store at the end.
    harness.state().auth.install_token_persistence();
    harness.service().service().script("POST", FakeQuarrytide::kLogout, c.reply);

    EXPECT_EQ(harness.call("logout").json, R"({"ok":true})") << c.name;
    EXPECT_EQ(logs.lines_with("remote session revoke failed; clearing the local session").size(),
              1u)
        << c.name;
    EXPECT_FALSE(logs.contains("RT-mem-9")) << c.name;
    EXPECT_TRUE(harness.state().api.session().signed_out()) << c.name;
    // The hook is gone: a later account session writes nothing.
    harness.state().api.store_account_session("a", "r");
    EXPECT_TRUE(harness.secrets().writes.empty()) << c.name;
  }
}

TEST(LogoutCommandTest, ABrokenStoreRevokesTheMemoryTokenAndAnswersTheReadError) {
  CommandHarness harness;
  harness.state().api.store_account_session("access", "RT-mem-1");
  // The stored token cannot be read now, so logout revokes RT-mem-1 from memory instead, clears
  // the session and the claim, and still answers with the read error.
  harness.secrets().broken = true;
  set_claim(harness);

  auto reply = harness.call("logout");
  EXPECT_EQ(reply.error(), "state error: security keychain read failed: cannot start");
  const auto revokes = requests_to(harness.service(), FakeQuarrytide::kLogout);
  ASSERT_EQ(revokes.size(), 1u);
  EXPECT_EQ(revokes[0].body, R"({"refreshToken":"RT-mem-1"})");
  EXPECT_TRUE(harness.state().api.session().signed_out());
  EXPECT_FALSE(claim_set(harness));
}

TEST(LogoutCommandTest, TwoAtOnceRunOneAfterTheOther) {
  CommandHarness harness;
  harness.state().api.store_account_session("access", "RT-1");
  // The token is in both places, so if the first logout left either behind, the second would send
  // it in another revoke.
  seed(harness.secrets(), kRefreshKey, "RT-1");
  FakeReply stalled = FakeReply::json(200, R"({"ok":true})");
  stalled.stall = true;
  harness.service().service().script("POST", FakeQuarrytide::kLogout, stalled);

  auto first = harness.start("logout");
  ASSERT_TRUE(harness.service().service().wait_for_stalled(1));
  auto second = harness.start("logout");
  while (harness.state().auth.transition_lock().waiters() == 0) std::this_thread::yield();
  // Released only once the second logout waits on the transition lock; otherwise it might start
  // after the first was done, and the test would show nothing about overlap. When its turn comes
  // there is no token left, hence a single revoke.
  harness.service().service().release_stalled();

  EXPECT_EQ(first.get().json, R"({"ok":true})");
  EXPECT_EQ(second.get().json, R"({"ok":true})");
  EXPECT_EQ(requests_to(harness.service(), FakeQuarrytide::kLogout).size(), 1u);
}

}  // namespace
}  // namespace lanternwick::testing

// The session restore through the command harness, on an injected clock: the launch claim's
// stored session first, then the account's refresh token, which only the server that issued it
// ever receives.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "tests/commands/session_test_support.h"
#include "tests/support/log_capture.h"

namespace lanternwick::testing {
namespace {

using namespace std::chrono;

// The wall time of every test: the expiry of kValidSession is one second later.
const Clock::WallTime kNow = sys_days{year{2099} / January / 1};

// Fixture whose harness runs on a fake clock fixed at kNow, so expiry checks can be exact to the
// millisecond. Tests seed the secret store with a launch session, a refresh token or both, call
// restore_session, and then look at the reply, the session held, the entries left and the requests
// the fake server saw.
class RestoreSessionTest : public ::testing::Test {
 protected:
  // Static because it runs while harness_ is being initialised, before user_added_ has its value.
  // The clock has to be in the options by then, since the harness is built from them.
  static CommandHarnessOptions options() {
    CommandHarnessOptions o;
    o.clock = std::make_shared<FakeClock>(kNow);
    return o;
  }
  // Builds a stored launch session in which only origin and expiry vary. The token is always AT-s,
  // which lets the tests search the logs for it. Both arguments are pasted in without escaping, so
  // they must not contain quotes or backslashes.
  std::string session_text(std::string_view origin, std::string_view expiry) {
    return R"({"serverOrigin":")" + std::string(origin) + R"(","accessToken":"AT-s",)" +
           R"("accessExpiresAt":")" + std::string(expiry) + R"(","roomId":"r1","label":"L"})";
  }
  // Stores a token really issued by the fake server, next to whatever origin the caller names,
  // which may be a different server. The user is added on the first call only, so a test can call
  // this again for a fresh token.
  void store_refresh_token(std::string origin) {
    if (!user_added_) {
      FakeUser user;
      user.id = "u1";
      user.email = "e@x";
      user.password = "pw";
      harness_.service().add_user(user);
      user_added_ = true;
    }
    seed_entry(harness_, kRefreshEntry, harness_.service().issue_refresh_token("e@x"));
    seed_entry(harness_, kRefreshOriginEntry, std::move(origin));
  }
  // Counts requests to the fake server whatever their path, so 0 means that it was not contacted.
  std::size_t requests() { return harness_.service().service().request_count(); }

  CommandHarness harness_{options()};
  bool user_added_ = false;
};

TEST_F(RestoreSessionTest, NothingStoredRestoresNothing) {
  EXPECT_EQ(harness_.call("restore_session").json, R"({"restored":false})");
  // With no stored entry the restore ends locally: no request is made and the session stays signed
  // out.
  EXPECT_EQ(requests(), 0u);
  EXPECT_TRUE(harness_.state().api.session().signed_out());
}

TEST_F(RestoreSessionTest, AValidLaunchSessionComesBackWithoutARequestAndStaysStored) {
  LogCapture logs;
  // 01:00:01 at +01:00 is 00:00:01 UTC, one second after kNow. The session is valid only if the
  // offset is applied and the comparison is finer than a minute.
  const std::string stored = session_text(harness_.service().origin(), "2099-01-01T01:00:01+01:00");
  seed_entry(harness_, kScopedEntry, stored);
  auto reply = harness_.call("restore_session");
  EXPECT_EQ(reply.json, R"({"label":"L","restored":true,"resumedTransfers":0,"roomId":"r1",)"
                        R"("sessionType":"zezi"})");
  // The expiry is judged by the local clock, so bringing the session back costs no request.
  EXPECT_EQ(requests(), 0u);
  EXPECT_EQ(held_token(harness_), "AT-s");
  // The stored text must be unchanged to the byte: a restore reads the entry and does not rewrite
  // it.
  EXPECT_EQ(entry(harness_, kScopedEntry), stored);
  const auto restored = logs.lines_with("restored Lanternwick scoped session from secure storage");
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_NE(restored[0].find("room_id=r1"), std::string::npos);
  // The log line may name the room, but the token must not show up in any captured line.
  EXPECT_FALSE(logs.contains("AT-s"));
}

TEST_F(RestoreSessionTest, UnusableLaunchSessionsAreRemovedAndTheAccountRestoreRuns) {
  const std::string origin = harness_.service().origin();
  struct Case {
    std::string name;
    std::string text;
    const char* warning;  // null: removed silently
  };
  // An expiry equal to the clock already counts as expired, as does one a millisecond earlier. The
  // origin has to match exactly, so one extra slash or another port is enough to reject the
  // session. Unreadable JSON, a missing expiry and a date without a time are removed with a
  // warning.
  const Case cases[] = {
      {"expiry now", session_text(origin, "2099-01-01T00:00:00Z"), nullptr},
      {"expired", session_text(origin, "2098-12-31T23:59:59.999Z"), nullptr},
      {"trailing slash", session_text(origin + "/", "2099-01-01T00:00:01Z"), nullptr},
      {"other port", session_text("http://127.0.0.1:1", "2099-01-01T00:00:01Z"), nullptr},
      {"not json", "{\"serverOrigin\":", "discarded invalid persisted Lanternwick session"},
      {"missing key", R"({"serverOrigin":"x","accessToken":"AT-s","roomId":"r1","label":"L"})",
       "discarded invalid persisted Lanternwick session"},
      {"bad date", session_text(origin, "2099-01-01"),
       "discarded Lanternwick session with invalid expiry"},
  };
  for (const Case& c : cases) {
    // A new capture per case, so the count of exactly one warning is not affected by the cases
    // before it.
    LogCapture logs;
    seed_entry(harness_, kScopedEntry, c.text);
    EXPECT_EQ(harness_.call("restore_session").json, R"({"restored":false})") << c.name;
    // The removal also matters for the next round, which runs on the same harness and seeds the
    // entry again.
    EXPECT_FALSE(entry(harness_, kScopedEntry)) << c.name;
    EXPECT_TRUE(harness_.state().api.session().signed_out()) << c.name;
    // The account restore looked for its token.
    EXPECT_TRUE(logs.contains("no account refresh token found in secure storage")) << c.name;
    // Both warnings begin with this word, so its absence shows that the first four cases are
    // removed silently.
    EXPECT_EQ(logs.contains("discarded"), c.warning != nullptr) << c.name;
    if (c.warning) {
      EXPECT_EQ(logs.lines_with(c.warning).size(), 1u) << c.name;
    }
    EXPECT_FALSE(logs.contains("AT-s")) << c.name;
  }
  EXPECT_EQ(requests(), 0u);
}

TEST_F(RestoreSessionTest, TheAccountRestoreAnswersItsEmailOrItsFailure) {
  store_refresh_token(harness_.service().origin());
  auto reply = harness_.call("restore_session");
  EXPECT_EQ(reply.json,
            R"({"email":"e@x","restored":true,"resumedTransfers":0,"sessionType":"account"})");
  ASSERT_NE(harness_.state().api.session().account(), nullptr);
  // The rotated token is stored with the server that issued it.
  EXPECT_EQ(entry(harness_, kRefreshOriginEntry), harness_.service().origin());
  EXPECT_NE(entry(harness_, kRefreshEntry), std::nullopt);

  struct Case {
    FakeReply reply;
    bool ok;
    const char* answer;
  };
  // A 401 is a normal answer with nothing restored, while a 503 becomes the command's error. A 200
  // without user data still restores the account, with a null email.
  const Case cases[] = {
      {FakeReply::json(401, R"({"error":"expired"})"), true, R"({"restored":false})"},
      {FakeReply::json(503, R"({"error":"maintenance"})"), false,
       R"("server error 503: maintenance")"},
      {FakeReply::json(200, R"({"accessToken":"a","refreshToken":"r"})"), true,
       R"({"email":null,"restored":true,"resumedTransfers":0,"sessionType":"account"})"},
  };
  for (const Case& c : cases) {
    // Drops the session left by the previous restore. The stored entries are not seeded again, so
    // each case uses what the one before left behind.
    harness_.state().api.clear_session();
    harness_.service().service().script("POST", FakeQuarrytide::kRefresh, c.reply);
    reply = harness_.call("restore_session");
    EXPECT_EQ(reply.ok, c.ok) << c.answer;
    // A failed call has its message as a quoted JSON string, so one comparison serves both kinds
    // of answer.
    EXPECT_EQ(reply.json, c.answer);
  }
}

TEST_F(RestoreSessionTest, ATokenOfAnotherServerIsNeverSentAndStaysForThatServer) {
  // The empty string stands for a missing origin: its entry is erased below before the restore
  // runs.
  for (const char* origin : {"https://other.example", ""}) {
    store_refresh_token(origin);
    if (!*origin) {  // a token stored before origins were kept
      std::lock_guard lock(harness_.secrets().mutex_);
      harness_.secrets().values.erase(kRefreshOriginEntry);
    }
    // Taken after seeding, because every round issues a new token; the restore must leave exactly
    // this one in place.
    const std::string token = entry(harness_, kRefreshEntry).value();

    EXPECT_EQ(harness_.call("restore_session").json, R"({"restored":false})") << origin;
    // A command that needs a session still fails, so the restore signed nobody in.
    EXPECT_EQ(harness_.call("list_rooms").error(), "authentication required") << origin;
    EXPECT_EQ(requests_to_path(harness_, FakeQuarrytide::kRefresh).size(), 0u) << origin;
    EXPECT_EQ(entry(harness_, kRefreshEntry), token) << origin;
    if (*origin) {
      EXPECT_EQ(entry(harness_, kRefreshOriginEntry), origin);
    }
  }
  // Signing out sends it nowhere either, and ends both entries.
  EXPECT_EQ(harness_.call("logout").json, R"({"ok":true})");
  // Logout skips the server for such a token too, yet still clears the local entries checked next.
  EXPECT_EQ(requests_to_path(harness_, FakeQuarrytide::kLogout).size(), 0u);
  EXPECT_FALSE(entry(harness_, kRefreshEntry));
  EXPECT_FALSE(entry(harness_, kRefreshOriginEntry));
}

TEST_F(RestoreSessionTest, WithASessionHeldTheAccountRestoreStillRuns) {
  // With a session already in use, the valid launch session stored below must not replace it. No
  // refresh token is stored yet, so the account restore finds nothing and the held token stays.
  harness_.state().api.set_scoped_session("held");
  seed_entry(harness_, kScopedEntry,
             session_text(harness_.service().origin(), "2099-01-01T00:00:01Z"));
  EXPECT_EQ(harness_.call("restore_session").json, R"({"restored":false})");
  EXPECT_EQ(held_token(harness_), "held");
  EXPECT_TRUE(entry(harness_, kScopedEntry));  // ignored, not removed

  store_refresh_token(harness_.service().origin());
  // Once a token exists, the account restore goes through and its session takes the place of the
  // scoped one.
  EXPECT_EQ(harness_.call("restore_session").value()["sessionType"], "account");
  EXPECT_NE(harness_.state().api.session().account(), nullptr);
}

TEST_F(RestoreSessionTest, AnUnreadableStoreWarnsThenAnswersTheAccountRestoresError) {
  LogCapture logs;
  // Reads of the secret store now fail. The launch session's failure is only logged and the
  // restore goes on; the same failure in the account restore becomes the command's error.
  harness_.secrets().broken = true;
  EXPECT_EQ(harness_.call("restore_session").error(),
            "state error: security keychain read failed: cannot start");
  const auto warned = logs.lines_with("Lanternwick scoped session restore failed");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("error=state error: security keychain read failed"), std::string::npos);
}

}  // namespace
}  // namespace lanternwick::testing

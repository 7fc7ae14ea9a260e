// Share-link resolve and sign-in, room sessions and launch claims through the command harness
// against the fake service.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/state/app_state.h"
#include "app/state/backend_settings.h"
#include "core/api/records/launch.h"
#include "tests/commands/session_test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace lanternwick::testing {
namespace {

// Only the id varies. The fake service derives the review room from it, so r1 shows up as
// review-r1 in the replies below.
FakeRoom room(std::string id) {
  FakeRoom r;
  r.id = std::move(id);
  r.name = "Cuts";
  r.slug = "cuts";
  return r;
}

// Without a password the link is open; with one, the service reports requiresPassword and checks
// it at sign-in.
FakeLink link(std::string slug, std::string room_id, std::string label,
              std::optional<std::string> password = std::nullopt) {
  FakeLink l;
  l.slug = std::move(slug);
  l.room_id = std::move(room_id);
  l.label = std::move(label);
  l.password = std::move(password);
  return l;
}

// The tests issue tokens by email, so the user has to be added to the service before a token is
// asked for e@x.
FakeUser user_e() {
  FakeUser user;
  user.id = "u1";
  user.email = "e@x";
  user.password = "pw";
  return user;
}

// ---- Share links ----------------------------------------------------------------------------

TEST(ZeziCommandsTest, ResolveKeepsTheServiceTextOnlyForAnUnknownLink) {
  CommandHarness harness;
  // A session is held on purpose: only then does the missing Authorization header below show that
  // resolve leaves the token out, and that a 401 does not end the session.
  harness.state().api.store_account_session("account-token", "RT");
  struct Case {
    FakeReply reply;
    const char* answer;
  };
  // A 404 with a message keeps that text behind its status, and an empty 404 falls back to a fixed
  // answer. The 401 and 429 become fixed answers too, dropping "nope" and "slow".
  const Case cases[] = {
      {FakeReply::json(404, R"({"message":"zezi not found"})"), "server error 404: zezi not found"},
      {FakeReply::empty(404), "not found"},
      {FakeReply::json(401, R"({"error":"nope"})"), "authentication required"},
      {FakeReply::json(429, R"({"error":"slow"})"), "rate limited"},
  };
  for (const Case& c : cases) {
    harness.service().service().script("POST", FakeQuarrytide::kZeziResolve, c.reply);
    EXPECT_EQ(harness.call("resolve_zezi", R"({"input":{"zezi":" s1 "}})").error(), c.answer);
  }
  // Sent unchanged, without a bearer token; the account session stays.
  const auto sent = requests_to_path(harness, FakeQuarrytide::kZeziResolve);
  // One request for each of the four cases, so no refusal is sent again, not even the 429.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].body, R"({"zezi":" s1 "})");
  EXPECT_FALSE(sent[0].header("Authorization").has_value());
  EXPECT_EQ(held_token(harness), "account-token");
}

// The whole text is compared, which pins the alphabetical key order and lets no further field slip
// into the answer. The link has a password and the call gives none: resolve reports the
// requirement without enforcing it.
TEST(ZeziCommandsTest, ResolveAnswersTheNineKeys) {
  CommandHarness harness;
  harness.service().add_room(room("r1"));
  harness.service().add_link(link("s1", "r1", "Link", "pw"));
  auto reply = harness.call("resolve_zezi", R"({"input":{"zezi":"s1"}})");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json,
            R"({"canDownload":true,"canUpload":false,"kind":"room","label":"Link",)"
            R"("requiresPassword":true,"reviewRoomId":"review-r1","roomId":"r1","slug":"s1",)"
            R"("storageBackend":"r2"})");
  // Resolving only describes the link; it must not open a session.
  EXPECT_TRUE(harness.state().api.session().signed_out());
}

TEST(ZeziCommandsTest, SignInReplacesTheAccountSessionButNotItsStoredToken) {
  LogCapture logs;
  CommandHarness harness;
  harness.service().add_room(room("r1"));
  harness.service().add_link(link("s1", "r1", "Link"));
  harness.state().api.store_account_session("account-token", "RT");
  // The stored token differs from the "RT" held in memory, so writing the held one back to the
  // store would show up in the check below.
  seed_entry(harness, kRefreshEntry, "RT-stored");
  seed_entry(harness, kScopedEntry, "old launch session");

  auto reply = harness.call("login_zezi", R"({"input":{"zezi":"s1"}})");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json,
            R"({"actor":{"canDownload":true,"canUpload":false,"kind":"link","reviewRoomId":)"
            R"("review-r1","role":"guest","roomId":"r1","scopeKey":null,"scopeType":"room",)"
            R"("subroomId":null},"label":"Link","storageBackend":"r2"})");
  const auto sent = requests_to_path(harness, FakeQuarrytide::kZeziLogin);
  ASSERT_EQ(sent.size(), 1u);
  // A password left out of the arguments is sent as an explicit null, not dropped from the body.
  EXPECT_EQ(sent[0].body, R"({"password":null,"zezi":"s1"})");
  EXPECT_FALSE(sent[0].header("Authorization").has_value());

  // The fake service makes up the token, so it can only be read from the session after the call.
  // The checks that follow keep it out of both the answer to the front end and the log.
  const std::string token = held_token(harness);
  // The kind of session has to change as well as the token: a link token held as an account
  // session would fail here.
  ASSERT_NE(harness.state().api.session().scoped(), nullptr);
  EXPECT_EQ(reply.json.find(token), std::string::npos);
  EXPECT_FALSE(logs.contains(token));
  EXPECT_EQ(entry(harness, kRefreshEntry), "RT-stored");
  EXPECT_FALSE(entry(harness, kScopedEntry));
  // The new token is put to use: listing the link's room succeeds with the link session.
  EXPECT_EQ(harness.call("list_files", R"({"input":{"roomId":"r1"}})").ok, true);
}

// The stored launch session goes whatever the sign-in's outcome, while the session in memory is
// replaced only once a usable reply has arrived.
TEST(ZeziCommandsTest, AFailedSignInKeepsTheSessionButStillDeletesTheLaunchSession) {
  CommandHarness harness;
  harness.service().add_room(room("r1"));
  harness.service().add_link(link("s1", "r1", "L", "pw"));
  harness.state().api.store_account_session("account-token", "RT");
  struct Case {
    const char* args;
    const char* answer;
    const char* body;
  };
  // An empty password is passed on as empty and not turned into null, and the service tells the
  // two apart: "Invalid password" for the first, "Password required" for the second. Unlike
  // resolve, sign-in keeps the service's text for a 401.
  const Case cases[] = {
      {R"({"input":{"zezi":"s1","password":"bad"}})", "server error 401: Invalid password",
       R"({"password":"bad","zezi":"s1"})"},
      {R"({"input":{"zezi":"s1","password":""}})", "server error 401: Invalid password",
       R"({"password":"","zezi":"s1"})"},
      {R"({"input":{"zezi":"s1","password":null}})", "server error 401: Password required",
       R"({"password":null,"zezi":"s1"})"},
      {R"({"input":{"zezi":"nope"}})", "server error 404: Zezi not found",
       R"({"password":null,"zezi":"nope"})"},
  };
  for (const Case& c : cases) {
    // Seeded anew on each pass, because the pass before has deleted it.
    seed_entry(harness, kScopedEntry, "launch session");
    EXPECT_EQ(harness.call("login_zezi", c.args).error(), c.answer) << c.args;
    const auto sent = requests_to_path(harness, FakeQuarrytide::kZeziLogin);
    ASSERT_FALSE(sent.empty());
    // The request list grows over the passes, so the newest entry is the one this case sent.
    EXPECT_EQ(sent.back().body, c.body);
    EXPECT_EQ(held_token(harness), "account-token") << c.args;
    EXPECT_FALSE(entry(harness, kScopedEntry)) << c.args;
  }

  // A reply lacking the token installs nothing.
  harness.service().service().script(
      "POST", FakeQuarrytide::kZeziLogin,
      FakeReply::json(200, R"({"actor":{"kind":"k","scopeType":"t","roomId":"r1","role":"g",)"
                           R"("canUpload":true,"canDownload":true},"label":"L"})"));
  // A 200 that cannot be read is reported as a network error. Only the start is compared, which
  // leaves the rest of the parser's message free to change.
  EXPECT_TRUE(harness.call("login_zezi", R"({"input":{"zezi":"s1"}})")
                  .error()
                  .starts_with("network error: missing field `accessToken`"));
  EXPECT_EQ(held_token(harness), "account-token");
}

// ---- Room sessions --------------------------------------------------------------------------

TEST(RoomSessionCommandTest, AnAccountSessionStaysAndAScopedOneIsReplaced) {
  CommandHarness harness;
  harness.service().add_user(user_e());
  harness.service().add_room(room("r1"));
  // An id with a slash and a question mark, both of which have a meaning of their own in a URL.
  harness.service().add_room(room("r/2?"));
  const std::string account = harness.service().issue_access_token("e@x");
  harness.state().api.store_account_session(account, "RT");

  auto reply = harness.call("create_room_session", R"({"input":{"roomId":"r1"}})");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json,
            R"({"room":{"canDownload":true,"canUpload":true,"reviewRoomId":"review-r1",)"
            R"("role":"member","roomId":"r1","roomName":"Cuts","storageBackend":"r2"}})");
  // With an account session the call only describes the room; the account's token is kept even
  // though the service was asked for a room session.
  EXPECT_EQ(held_token(harness), account);
  ASSERT_NE(harness.state().api.session().account(), nullptr);

  // A scoped session moves to the room asked for; the id travels as one segment.
  harness.state().api.set_scoped_session("link-token");
  harness.service().service().script(
      "POST", FakeQuarrytide::kRoomSession,
      FakeReply::json(200, R"({"accessToken":"room-2-token","room":{"roomId":"r/2?",)"
                           R"("reviewRoomId":"rv","roomName":"Two","canUpload":false,)"
                           R"("canDownload":true}})"));
  reply = harness.call("create_room_session", R"({"input":{"roomId":"r/2?"}})");
  ASSERT_TRUE(reply.ok) << reply.json;
  // The room's token is installed but stays out of the answer.
  EXPECT_EQ(reply.json.find("room-2-token"), std::string::npos);
  EXPECT_EQ(held_token(harness), "room-2-token");
  const auto sent = harness.service().requests_to("POST", FakeQuarrytide::kRoomSession);
  ASSERT_EQ(sent.size(), 2u);
  // The slash becomes %2F and the question mark %3F. Sent raw, the first would split the id into
  // two segments and the second would start a query.
  EXPECT_EQ(sent[1].path, "/api/desktop-transfer/v1/rooms/r%2F2%3F/session");
  // The session being replaced authorizes the request, so its token must stay held until the reply
  // is in.
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer link-token");
  // The room is named by the path alone; the body is an empty object.
  EXPECT_EQ(sent[1].body, "{}");
}

TEST(RoomSessionCommandTest, RefusalsKeepTheSessionAndTheStoredLaunchSession) {
  CommandHarness harness;
  harness.state().api.set_scoped_session("link-token");
  seed_entry(harness, kScopedEntry, "launch session");
  harness.service().service().script("POST", FakeQuarrytide::kRoomSession,
                                     FakeReply::json(403, R"({"error":"no entry"})"));
  // A 403 becomes a fixed answer, and the service's "no entry" is dropped.
  EXPECT_EQ(harness.call("create_room_session", R"({"input":{"roomId":"r1"}})").error(),
            "forbidden");
  EXPECT_EQ(held_token(harness), "link-token");
  // Unlike a failed link sign-in, a refused room session leaves the stored launch session alone.
  EXPECT_EQ(entry(harness, kScopedEntry), "launch session");

  // Signed out with no stored token: the restore's failure is not the answer.
  harness.state().api.clear_session();
  // The caller gets the same words as for a 401, whatever kept the restore from working.
  EXPECT_EQ(harness.call("create_room_session", R"({"input":{"roomId":"r1"}})").error(),
            "authentication required");
}

// ---- Launch claims --------------------------------------------------------------------------

constexpr const char* kClaimReply =
    R"({"accessToken":"AT","accessExpiresAt":"2099-01-01T00:00:00Z","roomId":"r1",)"
    R"("reviewRoomId":"rv1","label":"L"})";

// Both values are pasted in without JSON escaping, so the caller must pass text that is already
// valid inside a JSON string. The extra part goes in behind the token's closing quote and has to
// begin with a comma.
std::string claim_args(std::string_view server, std::string_view token,
                       std::string_view extra = "") {
  return std::string(R"({"input":{"server":")") + std::string(server) + R"(","launchToken":")" +
         std::string(token) + "\"" + std::string(extra) + "}}";
}

// Blank input is turned down before anything is changed, so a malformed call costs the user
// nothing. The other refusals come later and do end the stored session, as the next test shows.
TEST(ClaimCommandTest, InputChecksComeFirstAndKeepTheStoredSession) {
  CommandHarness harness;
  seed_entry(harness, kScopedEntry, "earlier");
  // Both fields are blank here, and the answer names the server, so that one is checked first.
  EXPECT_EQ(harness.call("claim_lanternwick_launch", claim_args("  ", "")).error(),
            "server is required");
  // The doubled backslashes reach the JSON as escapes, which its parser turns into a real tab and
  // line feed. A token made only of white space counts as missing.
  EXPECT_EQ(
      harness.call("claim_lanternwick_launch", claim_args(harness.service().origin(), " \\t\\n"))
          .error(),
      "launchToken is required");
  EXPECT_EQ(entry(harness, kScopedEntry), "earlier");
  EXPECT_EQ(harness.service().service().request_count(), 0u);
}

// The order matters: once the blank checks pass, the stored launch session is deleted, and only
// then is the server compared. A refused link therefore still ends the earlier session.
TEST(ClaimCommandTest, RefusedServersSendNothingButEndTheStoredSession) {
  CommandHarness harness;
  const std::string configured = harness.service().origin();
  struct Case {
    std::string server;
    std::string answer;
  };
  // A different origin is answered with both addresses, so the user can see the mismatch. A path
  // or query fails the root-origin rule instead, even though the host in front of it is the
  // configured one.
  const Case cases[] = {
      {"https://other.example",
       "invalid input: This link targets https://other.example, but Lanternwick is connected to " +
           configured + ". Change Connection settings before opening it"},
      {configured + "/x", "invalid input: Server URL must be a root origin"},
      {configured + "/?q", "invalid input: Server URL must be a root origin"},
  };
  for (const Case& c : cases) {
    // Each case needs an entry of its own to delete.
    seed_entry(harness, kScopedEntry, "earlier");
    EXPECT_EQ(harness.call("claim_lanternwick_launch", claim_args(c.server, "t")).error(),
              c.answer);
    EXPECT_FALSE(entry(harness, kScopedEntry)) << c.server;
  }
  EXPECT_EQ(harness.service().service().request_count(), 0u);
  // A link aimed at another server must not switch the client over to it.
  EXPECT_EQ(harness.state().api.server_url(), configured);
  EXPECT_TRUE(harness.state().api.session().signed_out());
}

TEST(ClaimCommandTest, TheSchemesDefaultPortIsTheSameOrigin) {
  CommandHarness harness;
  // The setting names no port and the claim below names 80, the default for http, so the two must
  // compare as equal.
  ASSERT_TRUE(harness.state().api.replace_settings("http://127.0.0.1"));
  // Nothing listens there (or something unrelated does): the claim is sent, not refused.
  const auto reply =
      harness.call("claim_lanternwick_launch", claim_args("http://127.0.0.1:80", "t"));
  EXPECT_FALSE(reply.ok);
  // The call fails either way; only a refusal on account of the origin would carry this text.
  EXPECT_EQ(reply.error().find("This link targets"), std::string::npos) << reply.error();
}

TEST(ClaimCommandTest, AClaimAnswersTheTreeFormAndComesBackInANewState) {
  LogCapture logs;
  CommandHarness harness;
  // Held so that the claim has an account session to replace.
  harness.state().api.store_account_session("account-token", "RT");
  seed_entry(harness, kRefreshEntry, "RT-stored");
  harness.service().service().script("POST", FakeQuarrytide::kClaim,
                                     FakeReply::json(200, kClaimReply));

  // White space around both values and the slash after the origin are accepted. The request below
  // carries the bare "t", so the token is trimmed before it is sent.
  auto reply = harness.call(
      "claim_lanternwick_launch",
      claim_args(" " + harness.service().origin() + "/ ", " t ", R"(,"enqueueDownload":false)"));
  ASSERT_TRUE(reply.ok) << reply.json;
  // Fields the service left out become null, and the missing media list becomes an empty one. With
  // queueing switched off there is no job, so jobId is null and transferIds is empty.
  EXPECT_EQ(reply.json,
            R"({"claim":{"displayFolderPath":null,"folderPath":null,"label":"L","mediaIds":[],)"
            R"("reviewRoomId":"rv1","roomId":"r1","storageBackend":null},"jobId":null,)"
            R"("transferIds":[]})");
  const auto sent = requests_to_path(harness, FakeQuarrytide::kClaim);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"launchToken":"t"})");
  EXPECT_FALSE(sent[0].header("Authorization").has_value());

  // The scoped session replaced the account's in memory; the refresh token stays stored.
  ASSERT_NE(harness.state().api.session().scoped(), nullptr);
  EXPECT_EQ(held_token(harness), "AT");
  EXPECT_EQ(entry(harness, kRefreshEntry), "RT-stored");
  // The stored origin is the plain one, without the spaces and slash typed in the arguments. The
  // text holds the access token, which is why the log may say that it was saved but must not
  // contain it.
  const std::string persisted = R"({"serverOrigin":")" + harness.service().origin() +
                                R"(","accessToken":"AT","accessExpiresAt":"2099-01-01T00:00:00Z",)"
                                R"("roomId":"r1","label":"L"})";
  EXPECT_EQ(entry(harness, kScopedEntry), persisted);
  EXPECT_TRUE(logs.contains("Lanternwick scoped session persisted to secure storage"));
  EXPECT_FALSE(logs.contains(persisted));
  ASSERT_TRUE(current_claim(harness));
  EXPECT_EQ(current_claim(harness)->room_id, "r1");

  // A new application state over the same store brings the scoped session back unasked.
  app::AppStateSources sources;
  sources.data_dir = harness.data_dir();
  // The new state is pointed at the same server that the stored session names.
  sources.env =
      app::fixed_environment({{std::string(app::kServerUrlVariable), harness.service().origin()}});
  auto store = std::make_shared<MemorySecretStore>();
  // A copy of the values as they stand after the claim, so the new state finds the entry that the
  // claim wrote while the harness keeps a store of its own.
  store->values = harness.secrets().values;
  sources.secret_store = store;
  auto next = app::build_app_state(std::move(sources));
  ASSERT_TRUE(next) << next.error();
  const std::size_t before = harness.service().service().request_count();
  auto restored = next->auth.restore_scoped_session(*next->clock);
  // The outer check is that the restore did not fail, the inner one that it found a session to
  // bring back.
  ASSERT_TRUE(restored && *restored);
  EXPECT_EQ((*restored)->room_id, "r1");
  EXPECT_EQ((*restored)->label, "L");
  ASSERT_NE(next->api.session().scoped(), nullptr);
  EXPECT_EQ(next->api.session().scoped()->access_token, "AT");
  // The session comes entirely from the stored entry; the service is not asked about it.
  EXPECT_EQ(harness.service().service().request_count(), before);
  // This state was built by the test and not by the harness, so the test stops its transfers
  // itself.
  next->transfers.shutdown();
}

// Without an expiry the claim still succeeds and its session can be used, but nothing is written
// to the store. The log line says so.
TEST(ClaimCommandTest, AReplyWithoutExpiryStaysInMemory) {
  LogCapture logs;
  CommandHarness harness;
  harness.service().service().script(
      "POST", FakeQuarrytide::kClaim,
      FakeReply::json(200, R"({"accessToken":"AT-9","roomId":"r1","reviewRoomId":"rv1",)"
                           R"("label":"L","mediaIds":["m1"],"storageBackend":"r2",)"
                           R"("folderPath":"a","displayFolderPath":"A"})"));
  auto reply = harness.call("claim_lanternwick_launch", claim_args(harness.service().origin(), "t",
                                                                   R"(,"enqueueDownload":false)"));
  ASSERT_TRUE(reply.ok) << reply.json;
  // All the optional fields are filled in this time and come through unchanged, in contrast to the
  // nulls of the test above.
  EXPECT_EQ(reply.json,
            R"({"claim":{"displayFolderPath":"A","folderPath":"a","label":"L","mediaIds":["m1"],)"
            R"("reviewRoomId":"rv1","roomId":"r1","storageBackend":"r2"},"jobId":null,)"
            R"("transferIds":[]})");
  EXPECT_EQ(held_token(harness), "AT-9");
  EXPECT_FALSE(entry(harness, kScopedEntry));
  EXPECT_TRUE(
      logs.contains("Lanternwick claim omitted access expiry; scoped session remains memory-only"));

  // A store that refuses the entry only warns.
  harness.secrets().broken = true;
  // This reply does carry an expiry. Without one the claim would stay in memory by rule, and the
  // broken store would never be tried.
  harness.service().service().script("POST", FakeQuarrytide::kClaim,
                                     FakeReply::json(200, kClaimReply));
  reply = harness.call("claim_lanternwick_launch",
                       claim_args(harness.service().origin(), "t", R"(,"enqueueDownload":false)"));
  ASSERT_TRUE(reply.ok) << reply.json;
  // The token moved on from AT-9 to AT, so the second claim took effect although it could not be
  // saved.
  EXPECT_EQ(held_token(harness), "AT");
  EXPECT_EQ(logs.lines_with("Lanternwick scoped session could not be persisted; downloads "
                            "continue in memory")
                .size(),
            1u);
}

// Nothing is scripted here: the fake service checks the launch token, issues an access token and
// plans the download itself.
TEST(ClaimCommandTest, ARealClaimQueuesItsFilesAndLogsNoSecret) {
  LogCapture logs;
  CommandHarness harness;
  // The claimed file is queued into this directory, so the test leaves nothing in a real download
  // folder.
  TempDir downloads;
  auto& service = harness.service();
  service.add_room(room("r1"));
  FakeMedia media;
  media.name = "a.mov";
  media.content = "aaaa";
  const std::string m1 = service.add_media("r1", media);
  FakeLaunch launch;
  launch.token = "launch-secret-77";
  launch.room_id = "r1";
  launch.label = "Dailies";
  // The launch names the media to fetch, so the medium has to be added first to get its id.
  launch.media_ids = {m1};
  service.add_launch(launch);

  // The queueing flag is left out, which means on: the claim goes straight on to creating a
  // download. The path is pasted in raw and so must not need JSON escaping.
  auto reply =
      harness.call("claim_lanternwick_launch",
                   claim_args(service.origin(), "launch-secret-77",
                              R"(,"destinationDir":")" + downloads.path().string() + "\""));
  ASSERT_TRUE(reply.ok) << reply.json;
  const auto answer = reply.value();
  ASSERT_TRUE(answer["jobId"].is_string());
  // One transfer for the launch's one medium.
  ASSERT_EQ(answer["transferIds"].size(), 1u);
  EXPECT_EQ(answer["claim"]["mediaIds"], nlohmann::json::array({m1}));

  const std::string token = held_token(harness);
  const std::string stored = entry(harness, kScopedEntry).value_or("");
  ASSERT_FALSE(token.empty());
  // Three secrets are looked for: the access token, the one-time launch token and the whole stored
  // entry. None may reach the front end or the log.
  for (const std::string& secret : {token, std::string("launch-secret-77"), stored}) {
    EXPECT_EQ(reply.json.find(secret), std::string::npos);
    EXPECT_FALSE(logs.contains(secret)) << secret;
  }
}

// The session, its stored entry and the claim record are all in place before the download is
// created. A failure there is answered as an error but undoes none of them, so the user stays
// signed in to the room.
TEST(ClaimCommandTest, AFailedEnqueueKeepsTheSessionTheEntryAndTheClaim) {
  CommandHarness harness;
  TempDir downloads;
  harness.service().service().script(
      "POST", FakeQuarrytide::kClaim,
      FakeReply::json(200, R"({"accessToken":"AT","accessExpiresAt":"2099-01-01T00:00:00Z",)"
                           R"("roomId":"r1","reviewRoomId":"rv1","label":"L","mediaIds":["m1"]})"));
  // The claim itself succeeds and only the planning step after it fails, which is why the error
  // below is the planner's.
  harness.service().service().script("POST", FakeQuarrytide::kDownloadCreate,
                                     FakeReply::json(500, R"({"error":"planner down"})"));
  auto reply =
      harness.call("claim_lanternwick_launch",
                   claim_args(harness.service().origin(), "t",
                              R"(,"destinationDir":")" + downloads.path().string() + "\""));
  EXPECT_EQ(reply.error(), "server error 500: planner down");
  EXPECT_EQ(held_token(harness), "AT");
  EXPECT_TRUE(entry(harness, kScopedEntry));
  ASSERT_TRUE(current_claim(harness));
  // The record keeps the media ids, so what the link asked for is still known after the failure.
  EXPECT_EQ(current_claim(harness)->media_ids, std::vector<std::string>{"m1"});
}

}  // namespace
}  // namespace lanternwick::testing

namespace lanternwick::testing {
namespace {

// The launch-claim record from the front end's side, over a claim, failed claims and a sign-out.
TEST(ClaimCommandTest, TheClaimRecordIsNullThenTheClaimThenNullAfterLogout) {
  CommandHarness harness;
  // Before the first claim the record is a JSON null, not an error.
  EXPECT_EQ(harness.call("current_lanternwick_claim").json, "null");
  harness.service().service().script(
      "POST", FakeQuarrytide::kClaim,
      FakeReply::json(200, R"({"accessToken":"AT-7","accessExpiresAt":"2099-01-01T00:00:00Z",)"
                           R"("roomId":"r1","reviewRoomId":"rv1","label":"L",)"
                           R"("storageBackend":"r2","mediaIds":["m1"],"folderPath":"a",)"
                           R"("displayFolderPath":"A"})"));
  const auto claimed =
      harness.call("claim_lanternwick_launch",
                   claim_args(harness.service().origin(), "t", R"(,"enqueueDownload":false)"));
  ASSERT_TRUE(claimed.ok) << claimed.json;
  // Neither the token nor the names of the two session fields may show up in the answer: they are
  // left out, not blanked.
  EXPECT_EQ(claimed.json.find("AT-7"), std::string::npos);
  EXPECT_EQ(claimed.json.find("accessToken"), std::string::npos);
  EXPECT_EQ(claimed.json.find("accessExpiresAt"), std::string::npos);

  // The same fields as in the claim answer, but in another key order: here roomId comes first,
  // while the claim command sorts its keys by name. The comparison is on text, so the two are not
  // interchangeable.
  const std::string record =
      R"({"roomId":"r1","reviewRoomId":"rv1","storageBackend":"r2","mediaIds":["m1"],)"
      R"("label":"L","folderPath":"a","displayFolderPath":"A"})";
  EXPECT_EQ(harness.call("current_lanternwick_claim").json, record);
  ASSERT_TRUE(entry(harness, kScopedEntry));

  // A claim the service refuses, or answers with a reply that cannot be read, has already ended
  // the stored launch session; the record of the last successful claim stays.
  const FakeReply failures[] = {
      FakeReply::json(500, R"({"error":"down"})"),
      FakeReply::json(401, R"({"error":"expired launch"})"),
      FakeReply::json(200, R"({"roomId":"r9"})"),
  };
  for (const FakeReply& failure : failures) {
    // The previous pass deleted the entry, so each failure gets a new one to end.
    seed_entry(harness, kScopedEntry, "earlier");
    harness.service().service().script("POST", FakeQuarrytide::kClaim, failure);
    const auto failed =
        harness.call("claim_lanternwick_launch", claim_args(harness.service().origin(), "t"));
    EXPECT_FALSE(failed.ok) << failed.json;
    EXPECT_FALSE(entry(harness, kScopedEntry)) << failed.json;
    EXPECT_EQ(harness.call("current_lanternwick_claim").json, record);
  }

  EXPECT_TRUE(harness.call("logout").ok);
  // Only signing out clears the record, which the three failures had left as it was.
  EXPECT_EQ(harness.call("current_lanternwick_claim").json, "null");
  EXPECT_FALSE(entry(harness, kScopedEntry));
}

}  // namespace
}  // namespace lanternwick::testing

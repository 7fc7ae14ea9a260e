// The endpoint operations of ApiClient against the fake service: what each one sends, what it
// reads back, and the checks made before anything is sent.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/api/client.h"
#include "tests/support/fake_quarrytide.h"

namespace lanternwick::api {
namespace {

using lanternwick::testing::FakeLaunch;
using lanternwick::testing::FakeLink;
using lanternwick::testing::FakeMedia;
using lanternwick::testing::FakeQuarrytide;
using lanternwick::testing::FakeReply;
using lanternwick::testing::FakeRequest;
using lanternwick::testing::FakeRoom;
using lanternwick::testing::FakeUser;

// Builds a client on the origin of an in-process fake service and compares either the request the
// fake recorded or the reply the client decoded with fixed expectations. The fixture fills the
// fake with two users, a room, two media, two links and a launch before the client exists, and
// tests that need a session store tokens the fake issued. The fake's request log is the state they
// share: its newest entry has to be read straight after the call under test, and an unchanged
// count shows that a refusal was made locally. Most expected results are plain strings, so
// successes and failures fit one table column.
constexpr std::string_view kRoom = "a/b?c";  // must stay one path segment

// Expected paths are written in percent-encoded form, as the fake records them, and get the
// service prefix here. The conversion of path is needed because C++20 has no operator+ for a
// std::string and a std::string_view.
std::string prefixed(std::string_view path) {
  return std::string(FakeQuarrytide::kPrefix) + std::string(path);
}

// The error's display text, or "ok".
template <class T>
std::string outcome(const Result<T>& result) {
  // Folding success and failure into one string lets a single EXPECT_EQ cover both, and a mismatch
  // then prints the error text instead of a bare false.
  return result ? "ok" : result.error().display();
}

// GoogleTest builds a new fixture for each test, so the fake, its request log and the client start
// afresh and tests can run in any order. Within SetUp() the fake comes first, because the client
// needs the origin it listens on.
class EndpointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test runs against a
    // service that did not start.
    ASSERT_TRUE(fake_.running());
    FakeUser ada;
    ada.email = "ada@example.com";
    ada.password = "pw";
    fake_.add_user(ada);
    FakeUser grace;
    grace.email = "grace@example.com";
    grace.password = "pw2";
    // The code gives this account a second factor: a login with the password alone yields a
    // pending token, which verify_2fa() then redeems with the same code. The other account has
    // none, so its login returns access and refresh tokens at once.
    grace.totp_code = "123456";
    fake_.add_user(grace);
    FakeRoom room;
    room.id = std::string(kRoom);
    room.name = "Dailies";
    fake_.add_room(room);
    // The two media differ in id, name and content but share a folder, so a folder filter keeps
    // both and only a search or an explicit id list tells them apart.
    for (const char* id : {"m1", "m2"}) {
      FakeMedia media;
      media.id = id;
      media.name = std::string(id) + ".mov";
      media.folder_path = "cuts";
      media.content = "bytes of " + std::string(id);
      fake_.add_media(kRoom, media);
    }
    fake_.add_link(FakeLink{"open-link", std::string(kRoom), "Open", std::nullopt, false, true});
    fake_.add_link(FakeLink{"locked-link", std::string(kRoom), "Locked", "secret", true, true});
    // Claiming this launch has to give back the same media id and folder, which the decoding test
    // checks.
    fake_.add_launch(FakeLaunch{"launch-1", std::string(kRoom), "Review", {"m1"}, "cuts"});
    // The client is held in an optional because it cannot be built until the fake has an origin to
    // give it.
    client_.emplace(make_client(fake_.origin()));
  }
  void TearDown() override { client_.reset(); }  // pooled connections before the fake

  static ApiClient make_client(std::string_view origin) {
    ApiClientOptions options;
    // The hook returns no value, so the setting it supplies is absent in these tests wherever they
    // run.
    options.read_insecure_tls_variable = [] { return std::optional<std::string>(); };
    auto client = ApiClient::create(origin, std::move(options));
    // ASSERT_TRUE cannot be used here, since it returns void and this function returns a client.
    // The streamed error() is evaluated only when the expectation fails, so a successful result is
    // not asked for its error.
    EXPECT_TRUE(client.has_value()) << client.error().display();
    return std::move(*client);
  }

  // Takes the tokens directly from the fake instead of calling login(), so tests of other
  // operations do not depend on the login endpoint. Both tokens belong to the account without a
  // second factor.
  void sign_in() {
    client_->store_account_session(fake_.issue_access_token("ada@example.com"),
                                   fake_.issue_refresh_token("ada@example.com"));
  }

  // Returns the newest log entry, so it must be called before anything else sends a request. With
  // an empty log it records a failure and returns a default request, because back() on an empty
  // vector is undefined.
  FakeRequest last_request() {
    const auto requests = fake_.service().requests();
    EXPECT_FALSE(requests.empty());
    return requests.empty() ? FakeRequest{} : requests.back();
  }

  // Members are destroyed in reverse order of declaration, so declaring the fake first keeps it
  // alive longer than the client even without the reset in TearDown().
  FakeQuarrytide fake_;
  std::optional<ApiClient> client_;
};

// Runs the table against one signed-in client, so the rows share state and their order matters.
// The release row comes last because it cancels the upload that the status, parts and completion
// rows refer to.
TEST_F(EndpointsTest, EachCallSendsItsMethodPathQueryAndBody) {
  sign_in();
  ApiClient& client = *client_;
  // A refresh token separate from the one sign_in() stored, for the logout row to give up. The
  // bearer rows after it still expect to succeed with the stored session.
  const std::string refresh = fake_.issue_refresh_token("ada@example.com");
  // A pending two-factor step and an upload to work on.
  const auto pending = client.login("grace@example.com", "pw2", std::nullopt, std::nullopt);
  ASSERT_TRUE(pending && pending->pending_token) << outcome(pending);
  // The declared size of 12 bytes is small enough for the fake to plan a single PUT, which is why
  // the rows that ask for signed parts expect "upload is not multipart". The size travels as a
  // decimal string, and absent options are sent as explicit nulls.
  const auto upload = client.init_upload({{"chunkSize", nullptr},
                                          {"fileName", "clip.mov"},
                                          {"fileSize", "12"},
                                          {"folderPath", nullptr},
                                          {"planRequestId", "t-1"},
                                          {"roomId", kRoom},
                                          {"supportsDirectUpload", true}});
  ASSERT_TRUE(upload) << outcome(upload);
  const std::string id = upload->upload_id;
  const auto download = client.create_download(kRoom, std::vector<std::string>{"m1"});
  ASSERT_TRUE(download) << outcome(download);
  const std::string download_id = download->download_id;
  // The ETag includes its own quotation marks, so the expected JSON has them escaped as "\"e1\""
  // and a client that stripped them would fail the comparison.
  const std::vector<CompletedUploadPart> parts = {{1, "\"e1\""}};

  const struct {
    const char* name;
    // The lambdas capture by reference and run only when the loop reaches their row, so building
    // the table sends nothing and each request can be matched with its row.
    std::function<std::string()> call;  // the outcome
    std::string expected_outcome;
    const char* method;
    std::string path;
    std::string query;
    std::optional<std::string> body;  // nullopt: no body and no Content-Type
    // The client is signed in for the whole table, so a false here shows that the operation leaves
    // the token out although one is available.
    bool bearer;
  } cases[] = {
      {"health", [&] { return outcome(client.health()); }, "ok", "GET", prefixed("health"), "",
       std::nullopt, false},
      {"login without device",
       [&] { return outcome(client.login("ada@example.com", "pw", std::nullopt, std::nullopt)); },
       "ok", "POST", prefixed("auth/login"), "",
       R"({"deviceId":null,"deviceName":null,"email":"ada@example.com","password":"pw"})", false},
      {"login with device",
       [&] { return outcome(client.login("ada@example.com", "pw", "Studio", "dev-1")); }, "ok",
       "POST", prefixed("auth/login"), "",
       R"({"deviceId":"dev-1","deviceName":"Studio","email":"ada@example.com","password":"pw"})",
       false},
      {"verify 2fa",
       [&] {
         // The token comes from the pending login above and the code matches the one stored for
         // that account, so the second step succeeds. The two nullopt device values still appear
         // in the body, as nulls.
         return outcome(
             client.verify_2fa(*pending->pending_token, "123456", std::nullopt, std::nullopt));
       },
       "ok", "POST", prefixed("auth/verify-2fa"), "",
       R"({"deviceId":null,"deviceName":null,"pendingToken":")" + *pending->pending_token +
           R"(","totpCode":"123456"})",
       false},
      {"logout", [&] { return outcome(client.logout(refresh)); }, "ok", "POST",
       prefixed("auth/logout"), "", R"({"refreshToken":")" + refresh + R"("})", false},
      {"resolve link",
       [&] { return outcome(client.resolve_zezi("https://q.example/z/open-link")); }, "ok", "POST",
       prefixed("auth/zezi/resolve"), "", R"({"zezi":"https://q.example/z/open-link"})", false},
      {"link sign-in without password",
       [&] { return outcome(client.login_zezi("open-link", std::nullopt)); }, "ok", "POST",
       prefixed("auth/zezi/login"), "", R"({"password":null,"zezi":"open-link"})", false},
      {"link sign-in with password",
       [&] { return outcome(client.login_zezi("locked-link", "secret")); }, "ok", "POST",
       prefixed("auth/zezi/login"), "", R"({"password":"secret","zezi":"locked-link"})", false},
      {"launch claim",
       [&] { return outcome(client.claim_lanternwick_launch(fake_.origin(), "launch-1")); }, "ok",
       "POST", prefixed("auth/lanternwick/claim"), "", R"({"launchToken":"launch-1"})", false},
      {"room list", [&] { return outcome(client.list_rooms()); }, "ok", "GET", prefixed("rooms"),
       "", std::nullopt, true},
      {"room session", [&] { return outcome(client.create_room_session(kRoom)); }, "ok", "POST",
       prefixed("rooms/a%2Fb%3Fc/session"), "", "{}", true},
      {"file list", [&] { return outcome(client.list_files(kRoom)); }, "ok", "GET",
       prefixed("rooms/a%2Fb%3Fc/files"), "", std::nullopt, true},
      {"file list page",
       [&] { return outcome(client.list_files(kRoom, {.page = 2, .page_size = 50})); }, "ok", "GET",
       prefixed("rooms/a%2Fb%3Fc/files"), "page=2&pageSize=50", std::nullopt, true},
      {"file list folder and empty search",
       [&] { return outcome(client.list_files(kRoom, {.folder = "a b/c", .query = ""})); }, "ok",
       "GET", prefixed("rooms/a%2Fb%3Fc/files"), "folder=a+b%2Fc&query=", std::nullopt, true},
      {"first manifest page",
       [&] { return outcome(client.manifest_page(kRoom, std::nullopt, std::nullopt)); }, "ok",
       "GET", prefixed("rooms/a%2Fb%3Fc/manifest"), "limit=2000", std::nullopt, true},
      {"later manifest page",
       [&] { return outcome(client.manifest_page(kRoom, "cuts/a&b", "mc_1")); }, "ok", "GET",
       prefixed("rooms/a%2Fb%3Fc/manifest"), "folder=cuts%2Fa%26b&cursor=mc_1&limit=2000",
       std::nullopt, true},
      {"download plan",
       [&] {
         // The ids are given in the reverse of the order they were added, so a client that sorted
         // them or took the room's order would produce a different body.
         return outcome(client.create_download(kRoom, std::vector<std::string>{"m2", "m1"}));
       },
       "ok", "POST", prefixed("downloads/create"), "",
       R"({"mediaIds":["m2","m1"],"roomId":"a/b?c"})", true},
      {"download manifest", [&] { return outcome(client.download_manifest(download_id)); }, "ok",
       "GET", prefixed("downloads/" + download_id + "/manifest"), "", std::nullopt, true},
      {"download renewal", [&] { return outcome(client.renew_download(download_id)); }, "ok",
       "POST", prefixed("downloads/" + download_id + "/renew"), "", "{}", true},
      {"upload status", [&] { return outcome(client.get_upload_status(id)); }, "ok", "GET",
       prefixed("uploads/" + id + "/status"), "", std::nullopt, true},
      {"sign no parts",
       [&] { return outcome(client.sign_upload_parts(id, std::vector<std::uint32_t>{})); },
       "server error 409: upload is not multipart", "POST", prefixed("uploads/" + id + "/parts"),
       "", R"({"partNumbers":[]})", true},
      {"sign parts in the order given",
       [&] {
         // The list is deliberately unsorted, so reordering would show in the body. The 409 does
         // not spoil the row: the request reached the service and was logged, and that request is
         // what is being checked.
         return outcome(client.sign_upload_parts(id, std::vector<std::uint32_t>{3, 1, 2}));
       },
       "server error 409: upload is not multipart", "POST", prefixed("uploads/" + id + "/parts"),
       "", R"({"partNumbers":[3,1,2]})", true},
      {"multipart completion without checksum",
       [&] { return outcome(client.complete_multipart_upload(id, parts, std::nullopt)); },
       "server error 400: the object has not been uploaded", "POST",
       prefixed("uploads/" + id + "/complete"), "",
       R"({"parts":[{"etag":"\"e1\"","partNumber":1}]})", true},
      {"multipart completion with checksum",
       [&] { return outcome(client.complete_multipart_upload(id, parts, "0badf00d")); },
       "server error 400: the object has not been uploaded", "POST",
       prefixed("uploads/" + id + "/complete"), "",
       R"({"crc32":"0badf00d","parts":[{"etag":"\"e1\"","partNumber":1}]})", true},
      {"single completion without checksum",
       [&] { return outcome(client.complete_single_upload(id, std::nullopt)); },
       "server error 400: the object has not been uploaded", "POST",
       prefixed("uploads/" + id + "/complete"), "", "{}", true},
      {"single completion with checksum",
       [&] { return outcome(client.complete_single_upload(id, "1234abcd")); },
       "server error 400: the object has not been uploaded", "POST",
       prefixed("uploads/" + id + "/complete"), "", R"({"crc32":"1234abcd"})", true},
      {"release", [&] { return outcome(client.release_upload(id)); }, "ok", "DELETE",
       prefixed("uploads/" + id), "", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The call has to run before last_request(), which reads whatever arrived last. A wrong
    // outcome is reported without ending the loop, so the request is still compared and later rows
    // still run.
    EXPECT_EQ(c.call(), c.expected_outcome);
    const FakeRequest request = last_request();
    EXPECT_EQ(request.method, c.method);
    // The room id "a/b?c" must arrive as "a%2Fb%3Fc": a raw slash would split it into two
    // segments, and a raw question mark would start the query.
    EXPECT_EQ(request.path, c.path);
    // Queries are form-encoded and compared in order: folder "a b/c" with an empty search gives
    // "folder=a+b%2Fc&query=". An empty search is therefore sent as an empty value, while an
    // option left unset adds no key.
    EXPECT_EQ(request.query, c.query);
    if (c.body) {
      // Bodies are compared as text, so key order and spacing count. The expected strings list
      // keys alphabetically, the order in which nlohmann::json writes its default objects. Rows
      // expecting "{}" do have a body and so need the content type as well.
      EXPECT_EQ(request.body, *c.body);
      EXPECT_EQ(request.header("Content-Type"), "application/json");
    } else {
      EXPECT_EQ(request.body, "");
      // header() returns an optional, so this tells an absent header from one that is present but
      // empty.
      EXPECT_EQ(request.header("Content-Type"), std::nullopt);
    }
    EXPECT_EQ(request.header("Authorization").has_value(), c.bearer);
  }
}

TEST_F(EndpointsTest, RepliesComeBackDecoded) {
  // This test signs in through login() rather than sign_in(), so the tokens used below are ones
  // the client decoded from a reply.
  auto signed_in = client_->login("ada@example.com", "pw", std::nullopt, std::nullopt);
  ASSERT_TRUE(signed_in.has_value()) << outcome(signed_in);
  // The three fields are optional and are dereferenced below, so the test must stop here if one is
  // missing.
  ASSERT_TRUE(signed_in->access_token && signed_in->refresh_token && signed_in->user);
  EXPECT_EQ(signed_in->user->email, "ada@example.com");
  EXPECT_EQ(client_->health()->ok, true);
  // The test stores the decoded tokens itself before its first bearer call, so the calls that
  // follow also show that they were decoded intact.
  client_->store_account_session(*signed_in->access_token, *signed_in->refresh_token);

  auto rooms = client_->list_rooms();
  ASSERT_TRUE(rooms.has_value()) << outcome(rooms);
  ASSERT_EQ(rooms->rooms.size(), 1u);
  EXPECT_EQ(rooms->rooms[0].room_id, kRoom);
  // The upper-case search finds the medium named "m2.mov", so matching ignores case. Both media
  // are in "cuts", so it is the search that brings the total down from 2 to 1.
  auto files = client_->list_files(kRoom, {.folder = "cuts", .query = "M2"});
  ASSERT_TRUE(files.has_value()) << outcome(files);
  ASSERT_EQ(files->files.size(), 1u);
  EXPECT_EQ(files->files[0].id, "m2");
  EXPECT_EQ(files->pagination.total, 1u);

  auto plan = client_->create_download(kRoom, std::vector<std::string>{"m2", "m1"});
  ASSERT_TRUE(plan.has_value()) << outcome(plan);
  ASSERT_EQ(plan->manifest.files.size(), 2u);
  // The manifest follows the order of the requested ids, which lets index 0 be compared with the
  // same medium after the renewal. The relative path joins the folder and the file name.
  EXPECT_EQ(plan->manifest.files[0].media_id, "m2");
  EXPECT_EQ(plan->manifest.files[0].relative_path, "cuts/m2.mov");
  auto renewed = client_->renew_download(plan->download_id);
  ASSERT_TRUE(renewed.has_value()) << outcome(renewed);
  EXPECT_TRUE(renewed->renewed);
  // Renewal has to hand out a new signed URL; getting the old one back would leave the download
  // with its old expiry.
  EXPECT_NE(renewed->manifest.files[0].url, plan->manifest.files[0].url);

  auto session = client_->create_room_session(kRoom);
  ASSERT_TRUE(session.has_value()) << outcome(session);
  EXPECT_EQ(session->room.room_name, "Dailies");
  EXPECT_FALSE(session->access_token.empty());

  // A trailing slash still names the root of the configured origin and is accepted, unlike the
  // longer paths refused in the origin test.
  auto claim = client_->claim_lanternwick_launch(fake_.origin() + "/", "launch-1");
  ASSERT_TRUE(claim.has_value()) << outcome(claim);
  EXPECT_EQ(claim->media_ids, std::vector<std::string>{"m1"});
  EXPECT_EQ(claim->folder_path, "cuts");
}

// An empty id would leave an empty segment, and URL normalisation resolves dot segments away:
// "rooms/../files" becomes "files", a different endpoint. Percent-encoding does not help with
// these three values, so the client has to refuse them.
TEST_F(EndpointsTest, IdentifiersThatCannotBeOneSegmentAreRefusedUnsent) {
  sign_in();
  const std::size_t before = fake_.service().request_count();
  // The part numbers and parts are well formed, so the id is the only thing left for the calls to
  // object to.
  const std::vector<std::uint32_t> numbers = {1};
  const std::vector<CompletedUploadPart> parts = {{1, "\"e\""}};
  for (const std::string id : {"", ".", ".."}) {
    SCOPED_TRACE(id);
    const std::vector<std::string> outcomes = {
        outcome(client_->create_room_session(id)),
        outcome(client_->list_files(id)),
        outcome(client_->manifest_page(id, std::nullopt, std::nullopt)),
        outcome(client_->list_manifest(id)),
        outcome(client_->download_manifest(id)),
        outcome(client_->renew_download(id)),
        outcome(client_->get_upload_status(id)),
        outcome(client_->sign_upload_parts(id, numbers)),
        outcome(client_->complete_multipart_upload(id, parts, std::nullopt)),
        outcome(client_->complete_single_upload(id, std::nullopt)),
        outcome(client_->release_upload(id)),
    };
    // Only the prefix is compared, so the test fixes the kind of error and leaves the rest of the
    // wording open.
    for (const std::string& text : outcomes)
      EXPECT_TRUE(text.starts_with("invalid input: ")) << text;
  }
  // Compared with the count taken after sign_in(), this shows that none of the refused calls
  // reached the service.
  EXPECT_EQ(fake_.service().request_count(), before);
}

TEST_F(EndpointsTest, BearerCallsNeedASessionAndOthersNeverSendOne) {
  EXPECT_EQ(outcome(client_->list_rooms()), "authentication required");
  EXPECT_EQ(outcome(client_->list_files(kRoom)), "authentication required");
  EXPECT_EQ(outcome(client_->manifest_page(kRoom, std::nullopt, std::nullopt)),
            "authentication required");
  // The zero count shows that the client itself raised "authentication required", not the service
  // with a 401.
  EXPECT_EQ(fake_.service().request_count(), 0u);

  sign_in();
  // The bare link name is accepted here, while the request table passes a full URL to the same
  // operation.
  EXPECT_EQ(outcome(client_->resolve_zezi("open-link")), "ok");
  EXPECT_FALSE(last_request().header("Authorization").has_value());
  // The service's reasons come through its error texts.
  EXPECT_EQ(outcome(client_->resolve_zezi("nobody")), "server error 404: Zezi not found");
  // A 401 about the link's password must reach the caller with the service's reason, not be turned
  // into "authentication required".
  EXPECT_EQ(outcome(client_->login_zezi("locked-link", "wrong")),
            "server error 401: Invalid password");
}

TEST_F(EndpointsTest, SignOutReadsAnyJsonReplyButNotAnEmptyOne) {
  for (const char* body : {"null", "{}", "[1]"}) {
    // The reply is scripted before the call it answers. Because it replaces the normal handling,
    // the token "r" need not be one the fake issued.
    fake_.service().script("POST", FakeQuarrytide::kLogout, FakeReply::json(200, body));
    EXPECT_EQ(outcome(client_->logout("r")), "ok") << body;
  }
  fake_.service().script("POST", FakeQuarrytide::kLogout, FakeReply::empty(204));
  const auto empty = client_->logout("r");
  ASSERT_FALSE(empty.has_value());
  // An empty 204 is not valid JSON, so it counts as a failed exchange although its status signals
  // success.
  EXPECT_EQ(empty.error().kind(), ErrorKind::Network);
}

TEST_F(EndpointsTest, LaunchClaimGoesOnlyToTheConfiguredOrigin) {
  const std::string configured = fake_.origin();  // http://127.0.0.1:<port>
  const std::string port = std::to_string(fake_.service().port());
  // Picks a port certain to differ from the fake's: 1, or 2 if the fake is on 1. Nothing needs to
  // listen there, since the claim is refused before a connection is made.
  const std::string other_port = std::to_string(fake_.service().port() == 1 ? 2 : 1);
  // The first four rows differ from the configured origin in host name, scheme, port or all of
  // these; "localhost" does not count as equal to 127.0.0.1. The last three fail earlier, while
  // the URL itself is checked, so their messages do not mention the configured server.
  const struct {
    std::string server;
    std::string display;
  } cases[] = {
      {"http://localhost:" + port, "invalid input: This link targets http://localhost:" + port +
                                       ", but Lanternwick is connected to " + configured +
                                       ". Change Connection settings before opening it"},
      {"https://127.0.0.1:" + port, "invalid input: This link targets https://127.0.0.1:" + port +
                                        ", but Lanternwick is connected to " + configured +
                                        ". Change Connection settings before opening it"},
      {"http://127.0.0.1:" + other_port,
       "invalid input: This link targets http://127.0.0.1:" + other_port +
           ", but Lanternwick is connected to " + configured +
           ". Change Connection settings before opening it"},
      {"https://claims.example.com",
       "invalid input: This link targets https://claims.example.com, but Lanternwick is "
       "connected to " +
           configured + ". Change Connection settings before opening it"},
      {configured + "/api", "invalid input: Server URL must be a root origin"},
      {configured + "/?next=1", "invalid input: Server URL must be a root origin"},
      {"http://claims.example.com",
       "invalid input: Server URLs require HTTPS outside this computer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    EXPECT_EQ(outcome(client_->claim_lanternwick_launch(c.server, "launch-1")), c.display);
  }
  EXPECT_EQ(fake_.service().request_count(), 0u);
  // The same launch token still works with the right origin, so the refusals above came from the
  // server argument and did not use the token up.
  EXPECT_EQ(outcome(client_->claim_lanternwick_launch(configured, "launch-1")), "ok");
}

// A sign-in reply that arrives after the user switched servers must not become the session.
TEST_F(EndpointsTest, RepliesOfSessionCallsAreDroppedWhenTheOriginChangedMeanwhile) {
  sign_in();
  // The copy shares its connection settings with the original, so replacing them through the copy
  // changes what client_ sees during its own call.
  ApiClient switcher = *client_;
  const std::string elsewhere = "https://elsewhere.example.com";
  // The handler runs while client_ waits for the reply, which places the switch between sending
  // and receiving. The reply is a complete 200, so the changed origin is the only reason to drop
  // it.
  fake_.service().route("POST", FakeQuarrytide::kClaim, [&](const FakeRequest&) {
    EXPECT_TRUE(switcher.replace_settings(elsewhere));
    return FakeReply::json(200, R"({"accessToken":"t","roomId":"r","reviewRoomId":"rr",)"
                                R"("label":"L"})");
  });
  fake_.service().route("POST", FakeQuarrytide::kRoomSession, [&](const FakeRequest&) {
    EXPECT_TRUE(switcher.replace_settings(elsewhere));
    return FakeReply::json(200, R"({"accessToken":"t","room":{"roomId":"r","reviewRoomId":"rr",)"
                                R"("roomName":"n","canUpload":true,"canDownload":true}})");
  });
  const std::string changed =
      "state error: connection changed while authentication was in progress; sign in again";

  EXPECT_EQ(outcome(client_->claim_lanternwick_launch(fake_.origin(), "launch-1")), changed);
  // The first handler left the shared settings on the other server, so the origin has to be put
  // back or the next call would not reach the fake. That call expects the changed-connection
  // error, not "authentication required", so the stored session must be usable again.
  ASSERT_TRUE(client_->replace_settings(fake_.origin()));
  EXPECT_EQ(outcome(client_->create_room_session(kRoom)), changed);
}

}  // namespace
}  // namespace lanternwick::api

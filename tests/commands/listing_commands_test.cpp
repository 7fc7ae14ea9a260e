// Room, file and manifest listing through the command harness against the fake service.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/command_harness.h"
#include "tests/support/log_capture.h"

namespace lanternwick::testing {
namespace {

// Follows the listing commands from their arguments to the request the fake service receives and
// back to the JSON reply. The first tests script or seed the service directly; the manifest tests
// share a fixture that sets a session and shortens the retry delay. There, page and files_json
// build replies, script and fail queue them, and list runs the command, so everything must be
// queued before list is called. The request log grows for the whole test, which is why some checks
// compare it with a count taken earlier.
constexpr const char* kRoomJson =
    R"({"roomId":"r1","reviewRoomId":"rr1","roomName":"Cuts","canUpload":true,"canDownload":true})";

TEST(ListingCommandsTest, SignedOutListsNothing) {
  CommandHarness harness;
  for (const auto& [name, args] : std::vector<std::pair<const char*, const char*>>{
           {"list_rooms", "{}"},
           {"list_files", R"({"input":{"roomId":"r1"}})"},
           {"list_manifest", R"({"roomId":"r1"})"}}) {
    EXPECT_EQ(harness.call(name, args).error(), "authentication required") << name;
  }
  // The refusals are made before anything is sent, so the service has seen no request.
  EXPECT_EQ(harness.service().service().request_count(), 0u);
}

TEST(ListingCommandsTest, RoomsAnswerEveryDeclaredKeyAndDropUnknownOnes) {
  CommandHarness harness;
  harness.state().api.set_scoped_session("scoped-tok");
  // This reply leaves out storageBackend, storageBytes and thumbnailUrl and adds zzz and extra.
  // The command answers the three as null and drops the two, so the front end gets the same 16
  // keys for a room either way.
  harness.service().service().script(
      "GET", FakeQuarrytide::kRooms,
      FakeReply::json(200, R"({"rooms":[{"id":"1","roomId":"r1","name":"N","slug":"s",)"
                           R"("accessLevel":"OWNER","updatedAt":"t","reviewRoomId":null,)"
                           R"("viewerCanUpload":true,"viewerCanDownload":false,)"
                           R"("subroomId":null,"subroomSlug":null,"subroomName":null,)"
                           R"("fileCount":3,"zzz":1}],"extra":true})"));
  auto reply = harness.call("list_rooms");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json,
            R"({"rooms":[{"accessLevel":"OWNER","fileCount":3,"id":"1","name":"N",)"
            R"("reviewRoomId":null,"roomId":"r1","slug":"s","storageBackend":null,)"
            R"("storageBytes":null,"subroomId":null,"subroomName":null,"subroomSlug":null,)"
            R"("thumbnailUrl":null,"updatedAt":"t","viewerCanDownload":false,)"
            R"("viewerCanUpload":true}]})");
  const auto sent = harness.service().service().requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer scoped-tok");

  harness.service().service().script("GET", FakeQuarrytide::kRooms,
                                     FakeReply::json(200, R"({"items":[]})"));
  // A 200 reply without a rooms key counts as an error and is not taken for an empty list.
  EXPECT_TRUE(harness.call("list_rooms").error().starts_with("network error: ")) << "no rooms";
}

TEST(ListingCommandsTest, FileQueriesKeepTheRoomIdInOneSegment) {
  CommandHarness harness;
  harness.state().api.set_scoped_session("tok");
  struct Case {
    const char* input;
    const char* path;
    const char* query;
  };
  // Unescaped, the slash in a/b?c would add a path segment and the question mark would start the
  // query. In the query a space becomes a plus sign, and & and = are escaped so they cannot split
  // a value. An empty folder is still sent as "folder=", a null one is left out, and page 0 is
  // sent like any other number.
  const Case cases[] = {
      {R"({"roomId":"a/b?c","folder":"","query":"two words&x=y"})",
       "/api/desktop-transfer/v1/rooms/a%2Fb%3Fc/files", "folder=&query=two+words%26x%3Dy"},
      {R"({"roomId":"r#1"})", "/api/desktop-transfer/v1/rooms/r%231/files", ""},
      {R"({"roomId":"r","page":0,"pageSize":4294967295,"folder":null})",
       "/api/desktop-transfer/v1/rooms/r/files", "page=0&pageSize=4294967295"},
  };
  for (const Case& c : cases) {
    const auto before = harness.service().service().request_count();
    // The reply is ignored, since no room was added to the service and only the request is being
    // checked.
    harness.call("list_files", std::string(R"({"input":)") + c.input + "}");
    const auto sent = harness.service().service().requests();
    ASSERT_EQ(sent.size(), before + 1) << c.input;
    EXPECT_EQ(sent.back().path, c.path) << c.input;
    EXPECT_EQ(sent.back().query, c.query) << c.input;
  }
}

// A user signs in with a second factor, browses a room and signs out again.
TEST(ListingCommandsTest, TwoFactorUserListsARoomAndSignsOut) {
  CommandHarness harness;
  auto& service = harness.service();
  FakeUser user;
  user.id = "u1";
  user.email = "e@x";
  user.password = "pw";
  // Having a code makes login answer with requires2FA and a pendingToken instead of a user;
  // verify_2fa then has to be given that token together with this code.
  user.totp_code = "123456";
  service.add_user(user);
  FakeRoom room;
  room.id = "r1";
  room.name = "Cuts";
  room.slug = "cuts";
  service.add_room(room);
  FakeMedia media;
  media.name = "a.mov";
  media.folder_path = "shots";
  media.content = "abc";
  service.add_media("r1", media);
  auto login = harness.call("login", R"({"input":{"email":"e@x","password":"pw"}})");
  ASSERT_TRUE(login.ok) << login.json;
  ASSERT_EQ(login.value()["requires2FA"], true);
  const std::string pending = login.value()["pendingToken"];
  auto verify = harness.call("verify_2fa",
                             R"({"input":{"pendingToken":")" + pending + R"(","code":"123456"}})");
  ASSERT_TRUE(verify.ok) << verify.json;
  EXPECT_EQ(verify.value()["user"]["email"], "e@x");

  auto rooms = harness.call("list_rooms");
  ASSERT_TRUE(rooms.ok) << rooms.json;
  EXPECT_EQ(rooms.value()["rooms"][0]["roomId"], "r1");
  // The sizes here and below count the keys of each record, so a key added or lost on the way to
  // the front end fails the test.
  EXPECT_EQ(rooms.value()["rooms"][0].size(), 16u);

  auto files = harness.call("list_files", R"({"input":{"roomId":"r1"}})");
  ASSERT_TRUE(files.ok) << files.json;
  const auto value = files.value();
  ASSERT_EQ(value["files"].size(), 1u);
  EXPECT_EQ(value["files"][0]["originalName"], "a.mov");
  EXPECT_EQ(value["files"][0].size(), 13u);
  EXPECT_EQ(value["room"].size(), 7u);
  EXPECT_EQ(value["pagination"].size(), 3u);

  auto manifest = harness.call("list_manifest", R"({"roomId":"r1","folder":null})");
  ASSERT_TRUE(manifest.ok) << manifest.json;
  EXPECT_EQ(manifest.value()["files"].size(), 1u);
  EXPECT_EQ(manifest.value()["hasMore"], false);

  EXPECT_EQ(harness.call("logout").json, R"({"ok":true})");
  // Signing out reaches the service too, which revokes the refresh token; the call after it shows
  // that the local session is gone as well.
  EXPECT_EQ(service.revoked_refresh_tokens(), 1u);
  EXPECT_EQ(harness.call("list_rooms").error(), "authentication required");
}

// ---- Manifest

nlohmann::json files_json(std::size_t count, std::size_t first = 0) {
  nlohmann::json files = nlohmann::json::array();
  // Counting from first keeps the ids of separately built pages apart: files_json(1'500, 9'000)
  // gives m9000 to m10499.
  for (std::size_t i = first; i < first + count; ++i) {
    files.push_back({{"id", "m" + std::to_string(i)},
                     {"originalName", "f" + std::to_string(i)},
                     {"fileSize", "1"},
                     {"updatedAt", "t"}});
  }
  return files;
}

// Takes the cursor as JSON so that a test can pass either nullptr for a last page or a string such
// as "c1".
FakeReply page(nlohmann::json files, nlohmann::json next_cursor, bool has_more,
               nlohmann::json folders = nlohmann::json::array()) {
  nlohmann::json body = {{"room", nlohmann::json::parse(kRoomJson)},
                         {"generatedAt", "g"},
                         {"files", std::move(files)},
                         {"folders", std::move(folders)},
                         {"nextCursor", std::move(next_cursor)},
                         {"hasMore", has_more}};
  return FakeReply::json(200, body.dump());
}

CommandHarnessOptions shrunk(std::size_t page_cap = 1'000) {
  CommandHarnessOptions options;
  // Keeps the retry tests quick: only the wait before a retry is shortened, not the number of
  // retries.
  options.api_timings.manifest_first_retry_delay = std::chrono::milliseconds(1);
  options.api_timings.manifest_page_cap = page_cap;
  return options;
}

class ManifestCommandTest : public ::testing::Test {
 protected:
  // Goes through the other constructor, so a derived fixture can bring its own options and still
  // get the session set there.
  ManifestCommandTest() : ManifestCommandTest(shrunk()) {}
  explicit ManifestCommandTest(CommandHarnessOptions options) : harness_(std::move(options)) {
    harness_.state().api.set_scoped_session("tok");
  }
  void script(FakeReply reply) {
    harness_.service().service().script("GET", FakeQuarrytide::kRoomManifest, std::move(reply));
  }
  void fail(int status, int times) {
    harness_.service().fail_next("GET", FakeQuarrytide::kRoomManifest, status, "busy", times);
  }
  CommandReply list() { return harness_.call("list_manifest", R"({"roomId":"r1"})"); }
  std::vector<FakeRequest> sent() { return harness_.service().service().requests(); }

  CommandHarness harness_;
};

TEST_F(ManifestCommandTest, FailedPagesAreRetriedFourTimes) {
  LogCapture logs;
  // Four failures and then a page: the fifth request succeeds, and the log numbers the retries
  // from 1 to 4.
  fail(503, 4);
  script(page(files_json(2), nullptr, false));
  auto reply = list();
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.value()["files"].size(), 2u);
  const auto retries = logs.lines_with("manifest_page retry");
  ASSERT_EQ(retries.size(), 4u);
  for (std::size_t i = 0; i < retries.size(); ++i) {
    EXPECT_NE(retries[i].find("attempt=" + std::to_string(i + 1)), std::string::npos) << retries[i];
  }
  // A retry repeats the same query. There is no cursor in it, because the first page had not
  // arrived yet.
  for (const auto& request : sent()) EXPECT_EQ(request.query, "limit=2000");

  // Five failures use up the first try and all four retries, so the service's own error is
  // answered.
  fail(503, 5);
  EXPECT_EQ(list().error(), "server error 503: busy");
}

TEST_F(ManifestCommandTest, RefusalsAreNotRetried) {
  struct Case {
    int status;
    const char* answer;
  };
  for (const Case& c :
       {Case{404, "not found"}, Case{403, "forbidden"}, Case{401, "authentication required"}}) {
    const auto before = sent().size();
    fail(c.status, 1);
    EXPECT_EQ(list().error(), c.answer) << c.status;
    // Only one failure was queued, so a retry would show up here as a second request.
    EXPECT_EQ(sent().size(), before + 1) << c.status;
  }
}

TEST_F(ManifestCommandTest, TheFileCapTruncatesWithoutFailing) {
  // A first page past the cap: none of its files, no cursor to go on from.
  script(page(files_json(12'000), "c1", true));
  auto first = list();
  ASSERT_TRUE(first.ok) << first.error();
  EXPECT_EQ(first.value()["files"].size(), 0u);
  EXPECT_EQ(first.value()["hasMore"], true);
  EXPECT_TRUE(first.value()["nextCursor"].is_null());
  // The room is still taken from the page whose files were left out.
  EXPECT_EQ(first.value()["room"]["roomId"], "r1");

  // 9,000 then 1,500: the second page is left out and named by the cursor that fetched it.
  script(page(files_json(9'000), "c1", true));
  // Together the pages would hold 10,500 files. A page is taken whole or not at all, so the answer
  // stays at 9,000 and is not filled up from the second page.
  script(page(files_json(1'500, 9'000), "c2", true));
  auto second = list();
  ASSERT_TRUE(second.ok) << second.error();
  EXPECT_EQ(second.value()["files"].size(), 9'000u);
  EXPECT_EQ(second.value()["hasMore"], true);
  // Going on from c1 fetches the omitted page again; c2 would skip its 1,500 files.
  EXPECT_EQ(second.value()["nextCursor"], "c1");
  const auto requests = sent();
  EXPECT_EQ(requests.back().query, "cursor=c1&limit=2000");
}

TEST_F(ManifestCommandTest, TooManyFoldersFail) {
  nlohmann::json folders = nlohmann::json::array();
  // The loop runs up to and including 10'000 and so makes 10,001 folders, one more than the error
  // text allows.
  for (int i = 0; i <= 10'000; ++i) {
    folders.push_back(
        {{"id", std::to_string(i)}, {"name", "n"}, {"path", "p" + std::to_string(i)}});
  }
  // Too many folders fail the whole listing, even on a last page with a single file, while too
  // many files only shorten it.
  script(page(files_json(1), nullptr, false, std::move(folders)));
  EXPECT_EQ(
      list().error(),
      "invalid input: this folder contains more than 10000 subfolders; open a narrower folder");
}

class ManifestPageCapTest : public ManifestCommandTest {
 protected:
  // Lowers the page cap to 3, so a handful of scripted pages is enough to reach it.
  ManifestPageCapTest() : ManifestCommandTest(shrunk(3)) {}
};

TEST_F(ManifestPageCapTest, EndlessCursorsStopAtTheCapWithThePagesSoFar) {
  LogCapture logs;
  for (int i = 1; i <= 5; ++i) {
    // Each of the five pages promises more and brings a new cursor, so nothing but the cap can end
    // the listing.
    script(page(files_json(1, i), "c" + std::to_string(i), true));
  }
  auto reply = list();
  ASSERT_TRUE(reply.ok) << reply.error();
  EXPECT_EQ(reply.value()["files"].size(), 3u);
  EXPECT_EQ(reply.value()["hasMore"], true);
  // The third page was kept, so the listing goes on from the cursor it brought. At the file cap
  // the last page is dropped, and there the answer names the cursor that fetched it.
  EXPECT_EQ(reply.value()["nextCursor"], "c3");
  EXPECT_EQ(sent().size(), 3u);
  EXPECT_EQ(logs.lines_with("manifest listing stopped at the page cap").size(), 1u);
}

}  // namespace
}  // namespace lanternwick::testing

// Queueing downloads and the default download folder, through the dispatcher against the fake
// service.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/platform/user_folders.h"
#include "core/auth/secret_store.h"
#include "tests/support/command_harness.h"
#include "tests/support/temp_dir.h"

namespace lanternwick::testing {
namespace {

namespace fs = std::filesystem;

// Queues downloads with enqueue_download and asks for the default folder, checking both the reply
// and what the transfer store holds afterwards. download_args builds the request text; seed gives
// the fake service a user, a room and a medium and stores a refresh token, so a test must seed
// before its first call if the download is to be queued. Folders come from the harness defaults or
// from CommandHarnessOptions. The queueing tests follow the returned ids back into the store,
// while the refusal test checks the error texts and that no transfer was left behind.
std::string download_args(const std::string& destination) {
  // Names m1 twice so that a test can see the duplicate collapse. dump() quotes and escapes the
  // destination, so a path with a quote or backslash still gives valid JSON.
  return R"({"input":{"roomId":"room-1","mediaIds":["m1","m1"],"destinationDir":)" +
         nlohmann::json(destination).dump() + R"(,"label":"Dailies"}})";
}

class DownloadCommandsTest : public ::testing::Test {
 protected:
  // A member of room-1 holding one medium; signed in only through the stored refresh token.
  void seed(CommandHarness& harness) {
    FakeUser user;
    user.email = "ada@example.com";
    user.password = "pw";
    harness.service().add_user(user);
    FakeRoom room;
    room.id = "room-1";
    room.name = "Dailies";
    harness.service().add_room(room);
    FakeMedia media;
    media.id = "m1";
    media.name = "clip.bin";
    media.content = "twelve bytes";
    harness.service().add_media("room-1", media);
    // Held until seed returns, so a reader taking the same mutex finds the token and its origin
    // together or not at all.
    std::lock_guard lock(harness.secrets().mutex_);
    harness.secrets().values[std::string(auth::kRefreshTokenKey)] =
        harness.service().issue_refresh_token("ada@example.com");
    // The server that issued it: a stored token is only ever sent back there.
    harness.secrets().values[std::string(auth::kRefreshTokenOriginKey)] =
        harness.service().origin();
  }
};

TEST_F(DownloadCommandsTest, QueuesIntoTheResolvedFolderAfterRestoringTheSession) {
  CommandHarness harness;
  seed(harness);
  // The spaces around ~/Films are part of the input: the stored path has to come out trimmed, with
  // the tilde replaced by home under data_dir().
  const auto reply = harness.call("enqueue_download", download_args(" ~/Films "));
  ASSERT_TRUE(reply.ok) << reply.json;
  const auto value = reply.value();
  ASSERT_TRUE(value["jobId"].is_string());
  ASSERT_EQ(value["transferIds"].size(), 1u) << "duplicate ids are planned once";

  const auto job = harness.state().store->load_transfer_job(value["jobId"].get<std::string>());
  // The lines below dereference two layers, so both the outer and the inner value must be set.
  ASSERT_TRUE(job && *job);
  EXPECT_EQ((*job)->destination_path, (harness.data_dir() / "home" / "Films").string());
  EXPECT_EQ((*job)->label, "Dailies");
  auto row = harness.state().store->load_transfer(value["transferIds"][0].get<std::string>());
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(fs::path((*row)->local_path).parent_path(), harness.data_dir() / "home" / "Films");
}

TEST_F(DownloadCommandsTest, BlankDestinationQueuesIntoTheDownloadsFolder) {
  TempDir folders_dir;
  CommandHarnessOptions options;
  // Three different folders, so the D expected below can only have come from the downloads entry.
  options.folders = app::fixed_user_folders(
      {.home = folders_dir / "H", .downloads = folders_dir / "D", .current = folders_dir / "C"});
  CommandHarness harness(options);
  seed(harness);
  const auto reply = harness.call("enqueue_download", download_args("   "));
  ASSERT_TRUE(reply.ok) << reply.json;
  const auto job =
      harness.state().store->load_transfer_job(reply.value()["jobId"].get<std::string>());
  ASSERT_TRUE(job && *job);
  EXPECT_EQ((*job)->destination_path, (folders_dir / "D").string());
}

TEST_F(DownloadCommandsTest, RefusalsComeFromTheFolderRuleTheReaderAndThePlanner) {
  CommandHarnessOptions options;
  // With only the current folder set, "~" fails on the missing home, while the blank destination
  // further down gets past the folder rule and is refused later.
  options.folders = app::fixed_user_folders({.current = "/tmp"});
  CommandHarness harness(options);
  // No home folder: the tilde cannot be placed, and nothing reaches the service.
  EXPECT_EQ(harness.call("enqueue_download", download_args("~")).error(),
            "home directory is unavailable");
  EXPECT_EQ(harness.service().service().request_count(), 0u);

  EXPECT_EQ(
      harness.call("enqueue_download", R"({"input":{"roomId":"r","mediaIds":["m"]}})").error(),
      "invalid args `input` for command `enqueue_download`: missing field `destinationDir`");

  // No session and none stored: the planner's own refusal.
  EXPECT_EQ(harness.call("enqueue_download", download_args("")).error(), "authentication required");
  {
    // The inner block gives the mutex back before the harness is used again.
    std::lock_guard lock(harness.secrets().mutex_);
    EXPECT_GE(harness.secrets().reads, 1) << "the stored session was looked for";
  }
  EXPECT_TRUE(harness.state().store->list_transfers()->empty());
}

TEST(DefaultDownloadDirectoryTest, AnswersTheDefaultFolderAsText) {
  CommandHarnessOptions options;
  // The byte 0xff never occurs in valid UTF-8, so the answer carries U+FFFD (ef bf bd) in its
  // place and no longer spells the real path.
  options.folders = app::fixed_user_folders({.home = "/home/ann", .downloads = "/data/dl\xff"});
  CommandHarness harness(options);
  const auto reply = harness.call("default_download_directory");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.value(), "/data/dl\xef\xbf\xbd") << "a lossy text";

  CommandHarnessOptions bare;
  // With no folder known at all, the answer falls back to the relative path ".".
  bare.folders = app::fixed_user_folders({});
  EXPECT_EQ(CommandHarness(bare).call("default_download_directory").json, R"(".")");

  // It needs no managed state.
  CommandHarnessOptions unmanaged;
  unmanaged.register_state = false;
  EXPECT_TRUE(CommandHarness(unmanaged).call("default_download_directory").ok);
}

}  // namespace
}  // namespace lanternwick::testing

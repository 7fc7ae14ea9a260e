// The desktop-integration commands over FakeApp's facilities: what each hands the facility, and
// how the facility's answer and failure come back.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/logging/logging.h"
#include "app/platform/download_folder.h"
#include "tests/support/command_harness.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace lanternwick::commands {
namespace {

using testing::CommandHarness;
using testing::ScopedEnv;
using testing::TempDir;

// Plays the desktop's part through FakeApp: tests plant a picked path or a failure text in it,
// call a command, then compare the reply and what the fake recorded. Planting is done under
// app.lock(), in a block that ends before the command is called. The path list built here,
// "/media/0" up to one below the count, feeds the tests of the selection limit.
std::vector<std::string> numbered(std::size_t count) {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < count; ++i) paths.push_back("/media/" + std::to_string(i));
  return paths;
}

TEST(DesktopCommandsTest, PickersAnswerTheChosenPathsUpToTenThousand) {
  CommandHarness harness;
  auto& app = harness.app();
  struct Case {
    const char* command;
    std::optional<std::vector<std::string>> picked;
    bool files;
    std::string expect_error;  // empty: a list of the chosen size
    std::size_t expect_size;
  };
  const std::string files_text =
      "Select no more than 10000 files at once. Split the upload by shot or folder.";
  const std::string folders_text =
      "Select no more than 10000 folders at once. Split the upload into smaller groups.";
  // An empty optional stands for a dialog closed without a choice, which answers an empty list and
  // not an error. The limit is inclusive: 10000 paths pass, while 10001 are refused as a whole and
  // not cut down to the limit.
  const Case cases[] = {
      {"pick_upload_files", std::nullopt, true, "", 0},
      {"pick_upload_files", numbered(10000), true, "", 10000},
      {"pick_upload_files", numbered(10001), true, files_text, 0},
      {"pick_upload_folders", std::nullopt, false, "", 0},
      {"pick_upload_folders", numbered(10000), false, "", 10000},
      {"pick_upload_folders", numbered(10001), false, folders_text, 0},
  };
  for (const Case& c : cases) {
    {
      auto lock = app.lock();
      (c.files ? app.picked_files : app.picked_folders) = c.picked;
    }
    const auto reply = harness.call(c.command);
    if (c.expect_error.empty()) {
      // Fatal, because the lines after it read the value of the reply.
      ASSERT_TRUE(reply.ok) << c.command << ": " << reply.error();
      ASSERT_EQ(reply.value().size(), c.expect_size) << c.command;
      if (c.expect_size > 0) {
        // Numbering starts at 0, so the last of 10000 paths sits at index 9999. This shows that
        // the list kept its order up to the end. The fixed index works because 10000 is the only
        // size above zero in the table.
        EXPECT_EQ(reply.value()[9999], "/media/9999");
      }
    } else {
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.error(), c.expect_error);
    }
  }
}

TEST(DesktopCommandsTest, PickedNamesThatAreNotUtf8ArriveWithReplacementCharacters) {
  CommandHarness harness;
  {
    auto lock = harness.app().lock();
    // The byte 0xFF never occurs in UTF-8, so the name cannot go into a JSON reply unchanged. It
    // arrives as U+FFFD, which is the three bytes EF BF BD. The dot after the escape also ends it;
    // a hex digit there would be taken as part of it.
    harness.app().picked_files = std::vector<std::string>{"/media/a\xff.mov"};
  }
  const auto reply = harness.call("pick_upload_files");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value()[0], "/media/a\xEF\xBF\xBD.mov");
}

TEST(DesktopCommandsTest, NotificationsCarryTheirTitlesAndBodies) {
  CommandHarness harness;
  EXPECT_TRUE(harness.call("test_notification").ok);
  EXPECT_TRUE(harness.call("notify_transfer_complete", R"({"fileName":"a.mov"})").ok);
  EXPECT_TRUE(
      harness.call("notify_transfer_failed", R"({"fileName":"b.mov","reason":"disk full"})").ok);
  EXPECT_TRUE(harness.call("notify_transfer_failed", R"({"fileName":"c.mov","reason":""})").ok);
  const auto shown = harness.app().notifications();
  // One entry for each of the four calls, in the order they were made. The size is checked fatally
  // before the list is indexed.
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].title, "Quarrytide Lanternwick");
  EXPECT_EQ(shown[0].body, "Notifications are working.");
  EXPECT_EQ(shown[1].title, "Transfer complete");
  EXPECT_EQ(shown[1].body, "a.mov finished transferring.");
  EXPECT_EQ(shown[2].title, "Transfer failed");
  EXPECT_EQ(shown[2].body, "b.mov: disk full");
  // An empty reason is not treated specially: the colon and the blank after the file name stay.
  EXPECT_EQ(shown[3].body, "c.mov: ");

  {
    auto lock = harness.app().lock();
    harness.app().notification_failure = "no notification daemon";
  }
  const auto failed = harness.call("test_notification");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error(), "no notification daemon");
}

TEST(DesktopCommandsTest, AutostartIsAskedSetAndItsFailureHandedOn) {
  CommandHarness harness;
  EXPECT_EQ(harness.call("is_autostart_enabled").json, "false");
  EXPECT_EQ(harness.call("set_autostart_enabled", R"({"enabled":true})").json, "null");
  EXPECT_EQ(harness.call("is_autostart_enabled").json, "true");
  EXPECT_EQ(harness.call("set_autostart_enabled", R"({"enabled":false})").json, "null");
  EXPECT_EQ(harness.call("is_autostart_enabled").json, "false");
  {
    auto lock = harness.app().lock();
    // The one planted failure reaches both commands, so asking for the state answers the error too
    // and does not fall back to false.
    harness.app().autostart_failure = "cannot write the autostart entry";
  }
  EXPECT_EQ(harness.call("set_autostart_enabled", R"({"enabled":true})").error(),
            "cannot write the autostart entry");
  EXPECT_EQ(harness.call("is_autostart_enabled").error(), "cannot write the autostart entry");
}

TEST(DesktopCommandsTest, RevealChecksThePathAsSentThenHandsItToTheFileManager) {
  TempDir dir;
  // The blank inside the name shows that the path reaches the file manager unquoted and unescaped.
  const auto file = dir.path() / "a file.mov";
  { std::ofstream(file) << "x"; }
  CommandHarness harness;

  EXPECT_EQ(harness.call("reveal_in_finder", nlohmann::json{{"path", file.string()}}.dump()).json,
            "null");
  // A folder is accepted as well as a file; the path only has to exist.
  EXPECT_EQ(harness.call("reveal_in_finder",
                         nlohmann::json{{"path", dir.path().string()}}.dump())
                .json,
            "null");
  const auto missing = harness.call("reveal_in_finder", R"({"path":" /nope "})");
  // The two blanks after the colon are one from the message and one from the path, which is quoted
  // exactly as it was sent.
  EXPECT_EQ(missing.error(), "path does not exist:  /nope ");
  // Surrounding blanks make another path: the real file with a blank after it does not exist.
  EXPECT_FALSE(
      harness.call("reveal_in_finder", nlohmann::json{{"path", file.string() + " "}}.dump()).ok);
  // Only the two paths that exist are recorded, so the refused ones never got as far as the file
  // manager.
  EXPECT_EQ(harness.app().revealed_items,
            (std::vector<std::string>{file.string(), dir.path().string()}));

  {
    auto lock = harness.app().lock();
    harness.app().file_manager_failure = "no file manager";
  }
  EXPECT_EQ(harness.call("reveal_in_finder", nlohmann::json{{"path", file.string()}}.dump())
                .error(),
            "no file manager");
}

TEST(DesktopCommandsTest, RevealLogFolderCreatesItAndAnswersItEvenWhenTheFileManagerFails) {
  TempDir home;
  // Set before the harness is built, so that anything reading the variable during set-up already
  // sees the temporary folder.
  ScopedEnv data_home("XDG_DATA_HOME", home.path().string());
  CommandHarness harness;
  {
    auto lock = harness.app().lock();
    harness.app().file_manager_failure = "no file manager";
  }
  const auto folder = home.path() / "Quarrytide" / "Zezi" / "data" / "logs";
  // Building the harness may already have made the folder. Removing it here makes its existence
  // after the call the work of the command.
  std::filesystem::remove_all(folder);
  const auto reply = harness.call("reveal_log_folder");
  ASSERT_TRUE(reply.ok) << reply.error();
  // Unlike reveal_in_finder, this command does not pass the file manager's failure on: the caller
  // still gets the path.
  EXPECT_EQ(reply.value(), folder.string());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // The fake records the attempt even though it fails, which shows that opening was tried.
  EXPECT_EQ(harness.app().opened_folders, std::vector<std::string>{folder.string()});
}

TEST(DesktopCommandsTest, RevealLogFolderWithoutAPerUserFolderIsUnavailable) {
  // XDG_DATA_HOME has to be absolute to count, and an empty HOME offers nothing to fall back on,
  // so no per-user folder can be worked out.
  ScopedEnv data_home("XDG_DATA_HOME", "relative");
  ScopedEnv home("HOME", "");
  CommandHarness harness;
  EXPECT_EQ(harness.call("reveal_log_folder").error(), "log folder unavailable");
  EXPECT_TRUE(harness.app().opened_folders.empty());
}

TEST(DesktopCommandsTest, LogPathNamesTheBaseNameNotTheDatedFile) {
  CommandHarness harness;
  const auto reply = harness.call("get_log_path");
  ASSERT_TRUE(reply.ok);
  const std::string path = reply.value();
  EXPECT_TRUE(path.ends_with("/vazuzozoze-zada.log")) << path;
  // The slot is empty when this process has not recorded a log path. The exact comparison is made
  // only when there is one; the file name is checked in either case.
  if (const auto* recorded = app::log_path_slot().get()) {
    EXPECT_EQ(path, recorded->string());
  }
}

}  // namespace
}  // namespace lanternwick::commands

namespace lanternwick::commands {
namespace {

TEST(DesktopCommandsTest, DownloadFolderPickerStartsInAnExistingFolderElseTheDefault) {
  TempDir dir;
  const auto file = dir.path() / "file.txt";
  { std::ofstream(file) << "x"; }
  CommandHarness harness;
  ASSERT_TRUE(harness.state().folders);
  // Worked out from the harness's own folders, so the expected value follows the machine the test
  // runs on.
  const std::string fallback = app::default_download_dir(*harness.state().folders).string();
  {
    auto lock = harness.app().lock();
    harness.app().picked_folder = "/media/chosen";
  }
  const std::string folder = dir.path().string();
  struct Case {
    std::string args;
    std::string start;
  };
  // The sent path is used only if it names an existing folder exactly as written. A leading blank,
  // a plain file, a missing folder, an empty text, a null and an absent key all start the dialog
  // in the default folder, and none of them is an error.
  const Case cases[] = {
      {nlohmann::json{{"defaultPath", folder}}.dump(), folder},
      {nlohmann::json{{"defaultPath", " " + folder}}.dump(), fallback},  // untrimmed: no folder
      {nlohmann::json{{"defaultPath", file.string()}}.dump(), fallback},
      {nlohmann::json{{"defaultPath", folder + "/missing"}}.dump(), fallback},
      {R"({"defaultPath":""})", fallback},
      {R"({"defaultPath":null})", fallback},
      {"{}", fallback},
  };
  for (const Case& c : cases) {
    const auto reply = harness.call("pick_download_directory", c.args);
    ASSERT_TRUE(reply.ok) << c.args << ": " << reply.error();
    EXPECT_EQ(reply.value(), "/media/chosen");
    // Taken after the call and released at the end of each round, so the next command runs without
    // it.
    auto lock = harness.app().lock();
    ASSERT_FALSE(harness.app().folder_dialog_starts.empty());
    // The starts pile up over the rows, so the last one belongs to the call just made.
    EXPECT_EQ(harness.app().folder_dialog_starts.back(), c.start) << c.args;
  }
  {
    auto lock = harness.app().lock();
    harness.app().picked_folder.reset();
  }
  // With no folder chosen the answer is null, whereas the pickers for several paths answer an
  // empty list.
  EXPECT_EQ(harness.call("pick_download_directory", "{}").json, "null");
}

}  // namespace
}  // namespace lanternwick::commands

// The user's folders as the desktop gives them, the default download folder, and how a
// destination text becomes a folder.

#include "app/platform/download_folder.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/platform/user_folders.h"
#include "tests/support/temp_dir.h"

namespace lanternwick::app {
namespace {

namespace fs = std::filesystem;
using lanternwick::testing::TempDir;

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(UserFolders, UserDirsEntryReadsHomeRelativeAndAbsoluteValuesOnly) {
  const std::optional<fs::path> home = fs::path("/home/ann");
  struct Case {
    std::string text;
    std::optional<fs::path> expected;
  };
  const std::vector<Case> cases = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", fs::path("/home/ann/Downloads")},
      {"  XDG_DOWNLOAD_DIR = \"/media/dl\"  \r\n", fs::path("/media/dl")},
      {"XDG_DOWNLOAD_DIR=\"$HOME/My\\\"Files\\\\x\"", fs::path("/home/ann/My\"Files\\x")},
      {"# XDG_DOWNLOAD_DIR=\"/commented\"\nXDG_MUSIC_DIR=\"/music\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", std::nullopt},  // switched off
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"relative/dl\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$XDG_DATA/dl\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR_X=\"/other\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"/first\"\nXDG_DOWNLOAD_DIR=\"/second\"\nXDG_DOWNLOAD_DIR=\"rel\"\n",
       fs::path("/second")},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_user_dirs_download(c.text, home), c.expected) << c.text;
  }
  EXPECT_EQ(parse_user_dirs_download("XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"", std::nullopt),
            std::nullopt);
}

TEST(UserFolders, SystemFoldersFollowTheEnvironmentAndTheConfigFile) {
  TempDir dir;
  const fs::path home = dir / "home";
  write_file(home / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  write_file(dir / "xdg/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n");

  auto plain = system_user_folders(fixed_environment({{"HOME", home.string()}}));
  EXPECT_EQ(plain->home_dir(), home);
  EXPECT_EQ(plain->download_dir(), home / "Fetched");

  auto xdg = system_user_folders(
      fixed_environment({{"HOME", home.string()}, {"XDG_CONFIG_HOME", (dir / "xdg").string()}}));
  EXPECT_EQ(xdg->download_dir(), fs::path("/srv/dl"));

  // A relative config home is not one; the home's .config is read instead.
  auto relative =
      system_user_folders(fixed_environment({{"HOME", home.string()}, {"XDG_CONFIG_HOME", "xdg"}}));
  EXPECT_EQ(relative->download_dir(), home / "Fetched");

  auto no_file = system_user_folders(fixed_environment({{"HOME", (dir / "nobody").string()}}));
  EXPECT_EQ(no_file->download_dir(), std::nullopt);

  // An empty HOME falls back to the password entry, which every test user has.
  auto empty_home = system_user_folders(fixed_environment({{"HOME", ""}}));
  ASSERT_TRUE(empty_home->home_dir().has_value());
  EXPECT_FALSE(empty_home->home_dir()->empty());

  EXPECT_EQ(plain->current_dir(), fs::current_path());
}

TEST(DownloadFolder, DefaultIsDownloadsThenHomeDownloadsThenCurrentThenDot) {
  EXPECT_EQ(
      default_download_dir(*fixed_user_folders({.home = "/h", .downloads = "/d", .current = "/c"})),
      fs::path("/d"));
  EXPECT_EQ(default_download_dir(*fixed_user_folders({.home = "/h", .current = "/c"})),
            fs::path("/h/Downloads"));
  // Without a home folder the downloads entry is not used.
  EXPECT_EQ(default_download_dir(*fixed_user_folders({.downloads = "/d", .current = "/c"})),
            fs::path("/c"));
  EXPECT_EQ(default_download_dir(*fixed_user_folders({})), fs::path("."));
}

TEST(DownloadFolder, DestinationTextsBecomeFolders) {
  const auto with_home = fixed_user_folders({.home = "/H", .downloads = "/D", .current = "/C"});
  const auto without_home = fixed_user_folders({.current = "/C"});
  const auto nothing = fixed_user_folders({.current_dir_error = "Permission denied"});
  struct Case {
    const UserFolders& folders;
    std::string text;
    std::string expected;  // a path, or the error text
    bool ok = true;
  };
  const std::vector<Case> cases = {
      {*with_home, "", "/D"},
      {*with_home, "   ", "/D"},
      {*with_home, "\u3000\t", "/D"},  // Unicode white space
      {*with_home, " /media/x ", "/media/x"},
      {*with_home, "~", "/H"},
      {*with_home, " ~ ", "/H"},
      {*with_home, "~/Films", "/H/Films"},
      {*with_home, "~\\Films", "/H/Films"},
      {*with_home, "~Films", "/H/~Films"},
      {*with_home, "Media/Today", "/H/Media/Today"},
      {*with_home, "Media\\Today", "/H/Media\\Today"},
      {*without_home, "~", "home directory is unavailable", false},
      {*without_home, "~/Films", "home directory is unavailable", false},
      {*without_home, "rel", "/C/rel"},
      {*without_home, "/abs", "/abs"},
      {*nothing, "rel", "resolve current directory failed: Permission denied", false},
      {*nothing, "/abs", "/abs"},
  };
  for (const auto& c : cases) {
    const auto resolved =
        resolve_download_destination(c.text, default_download_dir(c.folders), c.folders);
    if (c.ok) {
      ASSERT_TRUE(resolved.has_value()) << c.text << ": " << resolved.error();
      EXPECT_EQ(resolved->string(), c.expected) << c.text;
    } else {
      ASSERT_FALSE(resolved.has_value()) << c.text << ": " << resolved->string();
      EXPECT_EQ(resolved.error(), c.expected) << c.text;
    }
  }
  // Without a home folder an empty text takes the default, the current folder; without either,
  // ".".
  EXPECT_EQ(
      resolve_download_destination("", default_download_dir(*without_home), *without_home).value(),
      fs::path("/C"));
  EXPECT_EQ(resolve_download_destination(" ", default_download_dir(*nothing), *nothing).value(),
            fs::path("."));
}

}  // namespace
}  // namespace lanternwick::app

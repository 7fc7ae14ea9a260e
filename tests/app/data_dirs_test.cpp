// The data and log folders from the desktop's environment.

#include "app/platform/data_dirs.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace lanternwick::app {
namespace {

namespace fs = std::filesystem;

TEST(DataDirs, XdgDataHomeWhenAbsoluteElseHome) {
  lanternwick::testing::TempDir dir;
  const auto xdg = dir / "xdg";
  auto with_xdg = fixed_environment({{"XDG_DATA_HOME", xdg.string()}, {"HOME", "/nonexistent"}});
  EXPECT_EQ(app_data_dir(with_xdg), xdg / "Quarrytide/Zezi/data");
  EXPECT_TRUE(fs::is_directory(xdg / "Quarrytide/Zezi/data"));
  EXPECT_EQ(log_dir(with_xdg), xdg / "Quarrytide/Zezi/data/logs");
  EXPECT_TRUE(fs::is_directory(xdg / "Quarrytide/Zezi/data/logs"));

  auto relative_xdg = fixed_environment({{"XDG_DATA_HOME", "rel/xdg"}, {"HOME", dir.path()}});
  EXPECT_EQ(app_data_dir(relative_xdg), dir / ".local/share/Quarrytide/Zezi/data");
  EXPECT_TRUE(fs::is_directory(dir / ".local/share/Quarrytide/Zezi/data"));
}

TEST(DataDirs, WithoutAUserFolderTheWorkingDirectoryAndNothingCreated) {
  lanternwick::testing::TempDir dir;
  const auto previous = fs::current_path();
  fs::current_path(dir.path());
  for (auto env : {fixed_environment({}), fixed_environment({{"HOME", ""}})}) {
    EXPECT_EQ(app_data_dir(env), fs::path("."));
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
  EXPECT_EQ(log_dir(fixed_environment({})), fs::path("./logs"));
  EXPECT_TRUE(fs::is_directory(dir / "logs"));
  fs::current_path(previous);
}

TEST(DataDirs, AFolderThatCannotBeMadeIsStillAnswered) {
  lanternwick::testing::TempDir dir;
  std::ofstream(dir / "file") << "x";  // a file where a folder should go
  auto env = fixed_environment({{"XDG_DATA_HOME", (dir / "file").string()}});
  EXPECT_EQ(app_data_dir(env), dir / "file/Quarrytide/Zezi/data");
  EXPECT_EQ(log_dir(env), dir / "file/Quarrytide/Zezi/data/logs");
}

}  // namespace
}  // namespace lanternwick::app

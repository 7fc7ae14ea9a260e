// What an install that crashed leaves (a staged package, a new program not yet renamed into
// place) goes when the next one is staged, once it is more than an hour old; fresh files, other
// names, folders and links stay.

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "app/updater/self_replace_runner.h"
#include "app/updater/staged_package.h"
#include "tests/support/temp_dir.h"

namespace lanternwick::updater {
namespace {

namespace stdfs = std::filesystem;
using lanternwick::testing::TempDir;
using namespace std::chrono_literals;

// Last written `ago` (the link itself, not what it points at).
void written_ago(const stdfs::path& path, std::chrono::seconds ago) {
  const timespec when{static_cast<time_t>(std::time(nullptr) - ago.count()), 0};
  // utimensat takes the access time first and the modification time second; both get the same
  // moment.
  const timespec times[2] = {when, when};
  // ASSERT needs a void function and leaves only this helper when it fails; the calling test goes
  // on.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void leftover(const stdfs::path& path, std::chrono::seconds ago) {
  // The temporary stream closes at the end of this statement. The time must be set after that,
  // since writing would make the file fresh again.
  std::ofstream(path) << "part of a package";
  written_ago(path, ago);
}

TEST(StaleStagedFiles, StagingAPackageRemovesThePackagesACrashLeft) {
  TempDir data;
  const stdfs::path folder = data / "updates";
  stdfs::create_directories(folder);
  // Two hours is past the one-hour limit and ten minutes is within it, so these two files differ
  // in age but both have the staged-package prefix.
  leftover(folder / "lanternwick-update-Ab12Cd", 2h);
  leftover(folder / "lanternwick-update-Fresh1", 10min);
  leftover(folder / "notes.txt", 2h);
  // Name and age both match a stale package here, so being a folder is the one thing that keeps
  // it.
  stdfs::create_directory(folder / "lanternwick-update-folder");
  written_ago(folder / "lanternwick-update-folder", 2h);
  leftover(data / "elsewhere", 2h);
  // Link and target are both two hours old, so neither survives merely by being fresh. The target
  // lies outside the updates folder and must not be reached through the link.
  stdfs::create_symlink(data / "elsewhere", folder / "lanternwick-update-link");
  written_ago(folder / "lanternwick-update-link", 2h);

  // The clean-up has no call of its own: it runs as part of creating the next staged package.
  auto staged = StagedPackage::create(data.path());
  ASSERT_TRUE(staged.has_value()) << staged.error();
  EXPECT_FALSE(stdfs::exists(folder / "lanternwick-update-Ab12Cd"));
  EXPECT_TRUE(stdfs::exists(folder / "lanternwick-update-Fresh1"));
  EXPECT_TRUE(stdfs::exists(folder / "notes.txt"));
  EXPECT_TRUE(stdfs::is_directory(folder / "lanternwick-update-folder"));
  // is_symlink looks at the link itself, whereas exists would follow it and answer for the target.
  EXPECT_TRUE(stdfs::is_symlink(folder / "lanternwick-update-link"));
  EXPECT_TRUE(stdfs::exists(data / "elsewhere"));
  EXPECT_TRUE(stdfs::exists(staged->path()));
}

TEST(StaleStagedFiles, ReplacingTheProgramRemovesTheNewProgramsACrashLeftBesideIt) {
  TempDir dir;
  const stdfs::path program = dir / "lanternwick";
  std::ofstream(program) << "old program";
  leftover(dir / ".lanternwick.update-Ab12Cd", 2h);
  leftover(dir / ".lanternwick.update-Fresh1", 1min);
  // This name is old enough but lacks the .lanternwick.update- prefix, so it does not count as a
  // leftover of the program being replaced.
  leftover(dir / ".lanternwick-other.update-Ab12Cd", 2h);

  const std::string fresh = "new program";
  ASSERT_TRUE(replace_executable(program, std::as_bytes(std::span(fresh.data(), fresh.size())))
                  .has_value());
  EXPECT_FALSE(stdfs::exists(dir / ".lanternwick.update-Ab12Cd"));
  EXPECT_TRUE(stdfs::exists(dir / ".lanternwick.update-Fresh1"));
  EXPECT_TRUE(stdfs::exists(dir / ".lanternwick-other.update-Ab12Cd"));
}

}  // namespace
}  // namespace lanternwick::updater

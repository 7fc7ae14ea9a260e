// Under the common umask 022 the data folder and what the application keeps in it (the state
// database and its companions, the daily log, the backend settings) are this user's alone.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "app/logging/daily_log_file.h"
#include "app/platform/data_dirs.h"
#include "app/state/app_state.h"
#include "app/state/backend_settings.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/temp_dir.h"

namespace lanternwick::app {
namespace {

namespace stdfs = std::filesystem;

constexpr mode_t kOthersAndGroup = 077;

class Umask022 : public ::testing::Test {
 protected:
  Umask022() : previous_(::umask(022)) {}
  ~Umask022() override { ::umask(previous_); }

  static mode_t mode_of(const stdfs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }

  // A folder or file as an earlier version left it.
  static void make_wide(const stdfs::path& path, mode_t mode) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  }

  mode_t previous_;
  lanternwick::testing::TempDir dir_;
};

TEST_F(Umask022, TheDataAndLogFoldersAreMade0700AndOursThatAreWiderTightened) {
  const auto fresh = fixed_environment({{"XDG_DATA_HOME", (dir_ / "fresh").string()}});
  EXPECT_EQ(mode_of(app_data_dir(fresh)), 0700u);
  EXPECT_EQ(mode_of(log_dir(fresh)), 0700u);

  const stdfs::path old = dir_ / "old" / "Quarrytide/Zezi/data";
  stdfs::create_directories(old / "logs");
  make_wide(old, 0755);
  make_wide(old / "logs", 0775);
  const auto existing = fixed_environment({{"XDG_DATA_HOME", (dir_ / "old").string()}});
  EXPECT_EQ(app_data_dir(existing), old);
  EXPECT_EQ(mode_of(old), 0700u);
  EXPECT_EQ(log_dir(existing), old / "logs");
  EXPECT_EQ(mode_of(old / "logs"), 0700u);

  // A link in the data folder's place is not followed: what it points at keeps its mode.
  stdfs::create_directories(dir_ / "elsewhere");
  make_wide(dir_ / "elsewhere", 0755);
  stdfs::create_directories(dir_ / "linked" / "Quarrytide/Zezi");
  stdfs::create_directory_symlink(dir_ / "elsewhere", dir_ / "linked" / "Quarrytide/Zezi/data");
  (void)app_data_dir(fixed_environment({{"XDG_DATA_HOME", (dir_ / "linked").string()}}));
  EXPECT_EQ(mode_of(dir_ / "elsewhere"), 0755u);
}

TEST_F(Umask022, TheStateDatabaseAndItsCompanionsAreNotReadableByOthers) {
  const stdfs::path data = dir_ / "data";
  auto build = [&] {
    AppStateSources sources;
    sources.data_dir = data;
    sources.env = fixed_environment({{"VAZUZOZOZE_ZADA_SERVER_URL", "http://127.0.0.1:9"}});
    sources.secret_store = std::make_shared<lanternwick::testing::MemorySecretStore>();
    auto state = build_app_state(std::move(sources));
    EXPECT_TRUE(state.has_value()) << state.error();
    return state;
  };
  {
    auto state = build();
    // Open in WAL mode and written by the migration: all three files exist now.
    for (const char* name : {"state.db", "state.db-wal", "state.db-shm"}) {
      ASSERT_TRUE(stdfs::exists(data / name)) << name;
      EXPECT_EQ(mode_of(data / name) & kOthersAndGroup, 0u) << name;
    }
  }
  // What a run of an earlier version left behind (companions included, as after a crash).
  make_wide(data / "state.db", 0644);
  for (const char* name : {"state.db-wal", "state.db-shm"}) {
    std::ofstream(data / name, std::ios::app).flush();
    make_wide(data / name, 0644);
  }
  auto again = build();
  for (const char* name : {"state.db", "state.db-wal", "state.db-shm"}) {
    if (stdfs::exists(data / name)) {
      EXPECT_EQ(mode_of(data / name) & kOthersAndGroup, 0u) << name;
    }
  }
}

TEST_F(Umask022, TheDailyLogAndTheBackendSettingsAreWritten0600) {
  const auto now = std::chrono::system_clock::now();
  const stdfs::path log_file = dir_ / DailyLogFile::file_name(kLogFilePrefix, now);
  {
    auto log = DailyLogFile::open(dir_.path(), std::string(kLogFilePrefix), now);
    ASSERT_TRUE(log.has_value()) << log.error().display();
  }
  EXPECT_EQ(mode_of(log_file), 0600u);
  // Today's file from an earlier version, readable by all, is appended to and tightened.
  make_wide(log_file, 0644);
  {
    auto log = DailyLogFile::open(dir_.path(), std::string(kLogFilePrefix), now);
    ASSERT_TRUE(log.has_value()) << log.error().display();
  }
  EXPECT_EQ(mode_of(log_file), 0600u);

  ASSERT_TRUE(save_backend_settings(dir_.path(), "https://example.com").has_value());
  EXPECT_EQ(mode_of(dir_ / std::string(kBackendSettingsFileName)), 0600u);
}

}  // namespace
}  // namespace lanternwick::app

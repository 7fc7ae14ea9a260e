// Start at sign-in through the user's autostart folder, and the Exec= quoting it relies on.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/platform/autostart_entry.h"
#include "app/platform/desktop_entry.h"
#include "tests/support/temp_dir.h"

namespace lanternwick::app {
namespace {

using testing::TempDir;

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DesktopEntryTest, ExecArgumentsAreQuotedAndEscapedByTheEntryRules) {
  struct Case {
    std::string_view argument;
    std::string_view written;
  };
  const Case cases[] = {
      {"/usr/bin/lanternwick", "/usr/bin/lanternwick"},
      {"/opt/My Apps/lanternwick", "\"/opt/My Apps/lanternwick\""},
      {"/opt/100%/lw", "/opt/100%%/lw"},
      {"/opt/a\"b", "\"/opt/a\\\\\"b\""},   // \" inside quotes, its backslash escaped again
      {"/opt/a$b`c", "\"/opt/a\\\\$b\\\\`c\""},
      {"/opt/a\\b", "\"/opt/a\\\\\\\\b\""},  // \\ inside quotes, both escaped again
      {"/opt/new\nline", "\"/opt/new\\nline\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(desktop_exec_argument(c.argument), c.written) << c.argument;
  }
}

TEST(AutostartEntryTest, EnableWritesTheEntryDisableRemovesItAndHiddenCountsAsOff) {
  TempDir config;
  const auto env = fixed_environment({{"XDG_CONFIG_HOME", config.path().string()}});
  AutostartEntry autostart("/opt/Quarrytide Apps/lanternwick", env);
  const auto entry = config.path() / "autostart" / "app.quarrytide.lanternwick.desktop";
  ASSERT_EQ(autostart.entry_path(), entry);

  EXPECT_EQ(autostart.is_enabled(), false);
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(autostart.is_enabled(), true);
  const std::string text = read_all(entry);
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"/opt/Quarrytide Apps/lanternwick\"\n"), std::string::npos) << text;
  EXPECT_FALSE(std::filesystem::exists(entry.string() + ".tmp"));

  { std::ofstream(entry, std::ios::app) << "Hidden=true\n"; }
  EXPECT_EQ(autostart.is_enabled(), false);

  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_TRUE(autostart.disable());  // nothing to remove is no failure
  EXPECT_EQ(autostart.is_enabled(), false);
}

TEST(AutostartEntryTest, WithoutAConfigurationFolderEnableFailsAndTheRestIsOff) {
  AutostartEntry autostart("/usr/bin/lanternwick", fixed_environment({{"XDG_CONFIG_HOME", "rel"}}));
  EXPECT_FALSE(autostart.entry_path());
  EXPECT_EQ(autostart.is_enabled(), false);
  EXPECT_EQ(autostart.enable().error(), "no configuration folder for autostart");
  EXPECT_TRUE(autostart.disable());
}

TEST(AutostartEntryTest, AnUnwritableFolderAnswersTheSystemsReason) {
  TempDir config;
  // A file where the autostart folder should be: ENOTDIR, whoever runs the test.
  { std::ofstream(config.path() / "autostart") << "x"; }
  AutostartEntry autostart("/usr/bin/lanternwick",
                           fixed_environment({{"XDG_CONFIG_HOME", config.path().string()}}));
  const auto enabled = autostart.enable();
  ASSERT_FALSE(enabled);
  EXPECT_TRUE(enabled.error().starts_with("cannot create ")) << enabled.error();
}

}  // namespace
}  // namespace lanternwick::app

// SecretToolSecretStore against the real secret-tool and a real gnome-keyring.
//
// The test starts this test binary again, filtered to itself, inside tests/support/with-keyring
// (a private D-Bus session with a fresh, unlocked keyring in a temporary folder); the inner run,
// told apart by an environment variable, talks to the keyring. It skips where the tools are not
// installed.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/auth/child_process.h"
#include "core/auth/secret_tool_secret_store.h"
#include "tests/auth/secret_tool_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace lanternwick::auth {
namespace {

using lanternwick::testing::ScopedEnv;
using lanternwick::testing::TempDir;
using testing::holds;
using testing::holds_nothing;

constexpr const char* kInnerRun = "LANTERNWICK_TEST_INSIDE_KEYRING";

void round_trip_through_the_keyring() {
  const SecretToolSecretStore store("lanternwick.test");
  const std::string value = "  refresh token \xC3\xA9 \xE2\x9C\x93  ";
  const std::string longest(kSecretToolValueLimit - 1, 'z');
  // The second key starts with a dash, which the tool must not take for an option.
  for (const std::string& key : {std::string(kRefreshTokenKey), std::string("-h")}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(store.get(key), holds_nothing());
    ASSERT_TRUE(store.set(key, value).has_value());
    EXPECT_EQ(store.get(key), holds(value));
    ASSERT_TRUE(store.set(key, longest).has_value());
    EXPECT_EQ(store.get(key), holds(longest));
    ASSERT_TRUE(store.remove(key).has_value());
    EXPECT_EQ(store.get(key), holds_nothing());
    EXPECT_TRUE(store.remove(key).has_value());
  }
}

TEST(RealSecretTool, RoundTripThroughGnomeKeyring) {
  if (std::getenv(kInnerRun) != nullptr) {
    round_trip_through_the_keyring();
    return;
  }
  for (const char* program : {"secret-tool", "dbus-run-session", "gnome-keyring-daemon"}) {
    if (!testing::on_path(program)) GTEST_SKIP() << program << " is not installed";
  }

  TempDir home;
  const ::testing::TestInfo* self = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter =
      std::string("--gtest_filter=") + self->test_suite_name() + "." + self->name();
  const std::string binary = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string script = (testing::support_dir() / "with-keyring").string();

  ScopedEnv inner(kInnerRun, "1");
  ScopedEnv keyring_home("LANTERNWICK_KEYRING_HOME", home.path().string());
  auto run = run_child({{"sh", script, binary, filter}, {}, true});
  ASSERT_TRUE(run.has_value()) << run.error().message;
  const std::string transcript = run->standard_output + run->standard_error;
  EXPECT_TRUE(run->exit.success()) << "the inner run " << run->exit.describe() << ":\n"
                                   << transcript;
  EXPECT_NE(run->standard_output.find("[  PASSED  ] 1 test."), std::string::npos) << transcript;
}

}  // namespace
}  // namespace lanternwick::auth

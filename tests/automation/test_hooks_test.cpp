/*
 * Tests how install_test_hooks changes the desktop shell's options. The flag argument sets the two
 * window callbacks, and the dialogs variable wraps install_facilities so that scripted dialogs
 * replace the app's own; either works without the other.
 */
#include "app/automation/test_hooks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/automation/scripted_dialogs.h"
#include "app/shell/desktop/gtk_app_handle.h"
#include "app/shell/window/bridge_router.h"
#include "app/shell/window/main_window.h"
#include "tests/support/scoped_env.h"

namespace lanternwick::automation {
namespace {

TEST(TestHooks, WithoutTheFlagOrTheVariableNothingChanges) {
  ::unsetenv(std::string(kTestDialogsVariable).c_str());
  int installed = 0;
  shell::DesktopShellOptions options;
  options.install_facilities = [&installed](shell::GtkAppHandle&) { ++installed; };
  install_test_hooks(options, false);
  EXPECT_FALSE(options.adjust_window);
  EXPECT_FALSE(options.window_built);

  shell::EventRegistry events;
  shell::GtkAppHandle app(events);
  // Installing is what would swap the dialogs, so the check needs this call and cannot be made on
  // the options alone.
  options.install_facilities(app);
  EXPECT_EQ(installed, 1);
  EXPECT_EQ(dynamic_cast<ScriptedDialogs*>(&app.dialogs()), nullptr)
      << "the desktop's own dialogs stay";
}

TEST(TestHooks, TheFlagBuildsTheViewForAutomation) {
  shell::DesktopShellOptions options;
  install_test_hooks(options, true);
  ASSERT_TRUE(options.adjust_window);
  EXPECT_TRUE(options.window_built);
  shell::MainWindowOptions window;
  EXPECT_FALSE(window.controlled_by_automation);
  // Automation reaches the window through this callback, which turns the setting on in options
  // that start with it off.
  options.adjust_window(window);
  EXPECT_TRUE(window.controlled_by_automation);
}

TEST(TestHooks, TheVariableScriptsTheDialogsAfterTheOtherFacilities) {
  testing::ScopedEnv file(std::string(kTestDialogsVariable), "/tmp/answers.jsonl");
  bool earlier_ran = false;
  shell::DesktopShellOptions options;
  options.install_facilities = [&earlier_ran](shell::GtkAppHandle&) { earlier_ran = true; };
  install_test_hooks(options, false);
  EXPECT_FALSE(options.adjust_window) << "scripted dialogs alone do not hand the view over";

  shell::EventRegistry events;
  shell::GtkAppHandle app(events);
  // The wrapped installer runs the earlier one as well, so facilities set up before the hooks are
  // not lost.
  options.install_facilities(app);
  EXPECT_TRUE(earlier_ran);
  EXPECT_NE(dynamic_cast<ScriptedDialogs*>(&app.dialogs()), nullptr);
}

}  // namespace
}  // namespace lanternwick::automation

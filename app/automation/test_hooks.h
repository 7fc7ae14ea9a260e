#pragma once
// The test hooks of an end-to-end run, compiled only with the CMake option LANTERNWICK_TEST_HOOKS
// (on in the debug preset, off in release). Without the flag and the variable below nothing of the
// application changes.
//
//   --automation among the launch arguments: the main view's web context allows automation and
//     the view is built as controlled by automation; the application still loads its own page.
//     When a WebDriver session starts, the session learns the application's name and version
//     and every browsing context it asks for is the main view; the session's end closes the view,
//     and the application exits with 0. Console messages of the page go to standard output
//     ("CONSOLE ... ERROR ..." lines are what the end-to-end driver watches for).
//   LANTERNWICK_TEST_DIALOGS=<file>: the native dialogs answer from the file
//     (scripted_dialogs.h), so no picker opens.
//
// main() takes the flag out of its arguments first, then calls install_test_hooks once, on the
// main thread, before run_desktop.

#include <string>
#include <string_view>
#include <vector>

#include "app/shell/desktop/desktop_shell.h"

namespace lanternwick::automation {

inline constexpr std::string_view kAutomationFlag = "--automation";

// Removes the flag from the arguments after the program's name; answers whether it was there.
// The rest of the application (single instance, start links) never sees it.
bool take_automation_flag(std::vector<std::string>& args);

void install_test_hooks(shell::DesktopShellOptions& options, bool automation);

}  // namespace lanternwick::automation

#pragma once
// This folder (app/shell/desktop) is the top of the shell: the desktop application main assembles
// on the toolkit (run_desktop and its toolkit steps), the application handle of the running program
// (GtkAppHandle, with stand-ins for the facilities nobody installed), and the deep-link set-up that
// ties the single instance to it. It may include every other folder of the shell, the dispatcher,
// app/platform and app/updater; no other folder of the shell includes it.
//
// The desktop application on the toolkit (desktop_shell_gtk.cpp): everything main assembles
// after the context is built, in this order:
//   1. the desktop facilities (updater, deep links, notifications, autostart) into the
//      application handle (`install_facilities`);
//   2. setup_app with `steps`; its error ends run_desktop at once, before any window;
//   3. the window "main" with its close handler (a close request is refused and the
//      application exits with 0) and the command bridge into the dispatcher, whose async
//      commands run on a task pool of their own;
//   4. the main loop, until the application exits.
// Main thread, once, after gtk_init. Returns only with setup's error or when the loop is quit.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "app/host/app_handle.h"
#include "app/shell/setup/setup_app.h"
#include "app/shell/window/app_context.h"
#include "app/state/app_state.h"

namespace lanternwick::shell {

// The toolkit could not open a display: the line on standard error, and the fatal exit's message.
inline constexpr std::string_view kNoDisplayLine =
    "Lanternwick: cannot open a display (set DISPLAY or WAYLAND_DISPLAY)\n";
inline constexpr std::string_view kNoDisplayMessage = "cannot open a display";

class GtkAppHandle;
class MainWindow;
struct MainWindowOptions;

struct DesktopShellOptions {
  app::AppStateSources sources;
  SetupSteps steps;
  std::function<void(GtkAppHandle& app)> install_facilities;
  bool dev_server = false;        // debug builds only
  bool developer_extras = false;  // debug builds only
  // Seams for end-to-end runs: change the window's options before it is built, and see the
  // window once it is built, just before it opens (main thread).
  std::function<void(MainWindowOptions& window)> adjust_window;
  std::function<void(MainWindow& window, host::AppHandle& app)> window_built;
};

// The steps and facilities of this build, toolkit ones included (desktop_steps_gtk.cpp).
SetupSteps desktop_setup_steps();
void install_desktop_facilities(GtkAppHandle& app);

std::expected<void, std::string> run_desktop(const AppContext& context,
                                             DesktopShellOptions options);

}  // namespace lanternwick::shell

// The desktop application's entry: logging and the panic hook, the single-instance hand-over,
// the application context on its own large-stack thread, then the toolkit and the running
// application until it exits.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/logging/logging.h"
#include "app/logging/panic.h"
#include "app/platform/data_dirs.h"
#include "app/logging/start_up.h"
#include "app/shell/window/app_context.h"
#include "app/shell/window/context_thread.h"
#include "app/shell/instance/deep_link_facility.h"
#include "app/shell/desktop/deep_link_setup.h"
#include "app/shell/desktop/desktop_shell.h"
#include "app/shell/gtk/glib_log.h"
#include "app/shell/instance/launch_hand_over.h"
#include "app/state/app_state.h"
#include "app/state/data_folder_lock.h"
#include "core/log/log.h"
#ifdef LANTERNWICK_TEST_HOOKS
#include "app/automation/test_hooks.h"
#endif

namespace {

using namespace lanternwick;

// Debug builds may serve the front end from its development server (LANTERNWICK_DEV_SERVER=1)
// and open the web inspector; release builds never do.
#ifdef NDEBUG
constexpr bool kDebugBuild = false;
#else
constexpr bool kDebugBuild = true;
#endif

bool dev_server_requested() {
  const char* value = std::getenv("LANTERNWICK_DEV_SERVER");
  return kDebugBuild && value != nullptr && std::string_view(value) == "1";
}

}  // namespace

int main(int argc, char** argv) {
  app::begin_start_up();
  shell::route_glib_messages_to_log();

  // Before any window: a second launch hands its arguments to the running instance and ends.
#ifdef LANTERNWICK_TEST_HOOKS
  std::vector<std::string> launch_args(argv, argv + argc);
  // The hooks' flag is not the application's: a start link stays the one argument it looks for.
  const bool automation = automation::take_automation_flag(launch_args);
#else
  const std::vector<std::string> launch_args(argv, argv + argc);
#endif
  // Copied: a launch token must not stay in the process list for the process's life.
  shell::erase_link_arguments(argc, argv);
  shell::LaunchHandOver single_instance = shell::hand_over_or_become_primary(launch_args);
  if (single_instance.exit_code) app::exit_process(*single_instance.exit_code);
  // Whatever the hand-over managed, one process at a time builds its state over a data folder.
  // Held until the process ends.
  auto data_folder_lock = app::DataFolderLock::take(app::app_data_dir());
  if (!data_folder_lock) {
    if (data_folder_lock.error().kind() == ErrorKind::State) {
      std::fprintf(stderr, "Lanternwick: %s\n", data_folder_lock.error().message().c_str());
      app::exit_process(1);
    }
    // A folder where the lock file cannot be made cannot hold the state either: building it
    // reports that.
    log::warn(app::kAppLogTarget, "data folder lock unavailable",
              {{"error", data_folder_lock.error().message()}});
  }

  std::optional<shell::AppContext> context;
  switch (shell::run_on_context_thread([&context] { context = shell::build_app_context(); })) {
    case shell::ContextThreadOutcome::kDone:
      break;
    case shell::ContextThreadOutcome::kNoThread:
      app::fatal_exit(shell::kNoThreadMessage);
    case shell::ContextThreadOutcome::kThrew:
      std::fputs(std::string(shell::kContextPanicLine).c_str(), stderr);
      std::_Exit(app::kPanicExitCode);
  }

  // Without a display the toolkit cannot start; say why where the user looks, not only in the log.
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs(std::string(shell::kNoDisplayLine).c_str(), stderr);
    app::fatal_exit(shell::kNoDisplayMessage);
  }

  shell::DesktopShellOptions options;
  options.steps = shell::desktop_setup_steps();
  options.install_facilities = shell::install_desktop_facilities;
  options.dev_server = dev_server_requested();
  options.developer_extras = kDebugBuild;
  shell::plug_deep_links(options, launch_args, std::move(single_instance.primary));
#ifdef LANTERNWICK_TEST_HOOKS
  automation::install_test_hooks(options, automation);
#endif
  auto ran = shell::run_desktop(*context, std::move(options));
  if (!ran) app::fatal_exit("error while running the application: " + ran.error());
  return 0;
}

/*
 * Assembles the running application and hands control to the GTK main loop. Page calls go from the
 * window through the bridge to the dispatcher, while events go the other way, through the
 * application handle. Facilities must be installed before setup, and setup must succeed before a
 * window is built. The long-lived objects are function statics, which also lets the window's
 * callbacks use them without captures.
 */
#include <gtk/gtk.h>

#include <memory>
#include <utility>

#include "app/commands/dispatcher.h"
#include "app/platform/data_dirs.h"
#include "app/shell/desktop/desktop_shell.h"
#include "app/shell/desktop/gtk_app_handle.h"
#include "app/shell/window/bridge_router.h"
#include "app/shell/window/main_window.h"
#include "app/updater/updater_facility.h"
#include "core/runtime/task_pool.h"

namespace lanternwick::shell {

std::expected<void, std::string> run_desktop(const AppContext& context,
                                             DesktopShellOptions options) {
  (void)context;
  // These live as long as the process: exit() ends it without unwinding.
  static EventRegistry events;
  static TaskPool background;
  static TaskPool command_tasks;
  static commands::Dispatcher dispatcher(command_tasks);
  static CommandBridge bridge(dispatcher, events);
  static auto app = std::make_shared<GtkAppHandle>(events);

  // Worked out here because options.sources is moved into setup_app below, while the window still
  // needs the folder afterwards.
  std::filesystem::path data_dir = options.sources.data_dir;
  if (data_dir.empty()) data_dir = app::app_data_dir(options.sources.env);

  // Without an HTTP client the updater stays the unavailable one, and the update commands say so.
  if (auto updater = updater::make_app_updater(data_dir)) app->set_updater(std::move(*updater));
  // Runs after the updater is set, so a hook can still replace it.
  if (options.install_facilities) options.install_facilities(*app);

  auto set_up = setup_app(SetupEnv{app, background}, options.steps, std::move(options.sources));
  if (!set_up) return std::unexpected(std::move(set_up.error()));

  MainWindowOptions window_options;
  window_options.data_dir = data_dir;
  window_options.rules.dev_server = options.dev_server;
  if (options.dev_server) window_options.start_url = std::string(kDevServerUrl);
  window_options.developer_extras = options.developer_extras;
  window_options.on_close_request = [] { app->exit(0); };
  window_options.on_call = [](std::string name, std::string args_json,
                              std::function<void(commands::Answer)> reply) {
    bridge.call(std::move(name), args_json, app, std::move(reply));
  };
  window_options.on_drag_event = [](std::string_view event, std::string payload) {
    app->emit(event, payload);
  };
  // Listeners belong to the page that registered them; after a load, the registry that emit
  // consults starts empty.
  window_options.on_page_loaded = [] { events.clear(); };
  // The hook comes last, so it can override any value set above, callbacks included.
  if (options.adjust_window) options.adjust_window(window_options);
  static MainWindow window(std::move(window_options));
  // Attached before the window opens, so that a page's first calls already find the window through
  // the handle.
  app->attach_window(&window);
  if (options.window_built) options.window_built(window, *app);
  window.open();

  gtk_main();
  return {};
}

}  // namespace lanternwick::shell

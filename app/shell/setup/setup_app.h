#pragma once
// This folder (app/shell/setup) is the start-up of the application and the background tasks it
// starts: setup_app and its steps, the progress and network-status forwarders, and transfer
// maintenance. It stands on app/host, app/state, app/logging, the answer texts
// (app/commands/answers) and the tray's controller (tray/); nothing in it talks to the toolkit, so
// it runs headless in the tests.
//
// setup_app: turns the started process into the running application, once, on the main thread,
// when the event loop is ready and before the window opens.
//
// In this order:
//   1. build the AppState (build_app_state); on failure answer its message at once: no step
//      below runs, nothing is started or registered;
//   2. start the health monitor (probe every 30 s, 5 s limit);
//   3. start transfer maintenance;
//   4. register the AppState as the managed state: from here on every command reaches it;
//   5. start the progress forwarder;
//   6. start the network-status forwarder;
//   7. build the notification-area icon and menu; a failure is logged as the warning
//      "failed to initialize tray: {}" and the application runs without one;
//   8. subscribe the deep-link listener;
//   9. answer success.
// The monitor and maintenance start before the state is registered, the forwarders after it.
// Tasks are started on `background` and never waited for, cancelled or asked about.
//
// The steps are hooks (SetupSteps) so that each facility plugs its own in; default_setup_steps()
// holds what the headless application provides, and the desktop shell adds its toolkit ones.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/host/app_handle.h"
#include "app/state/app_state.h"
#include "core/runtime/task_pool.h"

namespace lanternwick::shell {

inline constexpr std::string_view kTrayFailedPrefix = "failed to initialize tray: ";

// What every step receives besides the state.
struct SetupEnv {
  std::shared_ptr<host::AppHandle> app;
  // The pool of the tasks that live as long as the process.
  TaskPool& background;
};

using StartStep = std::function<void(const SetupEnv& env, const app::AppState& state)>;
using TrayStep =
    std::function<host::FacilityResult<void>(const SetupEnv& env, const app::AppState& state)>;

struct SetupSteps {
  StartStep start_health_monitor;        // step 2
  StartStep start_transfer_maintenance;  // step 3
  StartStep start_progress_forwarder;    // step 5
  StartStep start_network_forwarder;     // step 6
  TrayStep init_tray;                    // step 7
  StartStep subscribe_deep_links;        // step 8
};

// The steps the headless application provides: the real health monitor; the rest do nothing
// until their facility plugs in.
SetupSteps default_setup_steps();

// Builds the state from `sources` and runs the steps above. A step left empty is skipped. The
// error is build_app_state's message.
std::expected<void, std::string> setup_app(const SetupEnv& env, const SetupSteps& steps,
                                           app::AppStateSources sources = {});

}  // namespace lanternwick::shell

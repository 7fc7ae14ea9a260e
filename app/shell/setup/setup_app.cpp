/*
 * Connects the background services to one application state: default_setup_steps supplies
 * capture-free hooks, and setup_app builds the state and calls the hooks in turn on the calling
 * thread. Hooks get everything through env and state, so the set can be made before either exists.
 * Only a failed state build makes setup_app return an error.
 */
#include "app/shell/setup/setup_app.h"

#include <utility>

#include "app/logging/logging.h"
#include "app/shell/setup/network_status_forwarder.h"
#include "app/shell/setup/progress_forwarder.h"
#include "app/shell/setup/transfer_maintenance.h"
#include "core/health/health_monitor.h"
#include "core/log/log.h"

namespace lanternwick::shell {
namespace {

// Calling an empty std::function would throw std::bad_function_call.
void run(const StartStep& step, const SetupEnv& env, const app::AppState& state) {
  if (step) step(env, state);
}

}  // namespace

// Leaves init_tray and subscribe_deep_links empty for the caller to fill in.
SetupSteps default_setup_steps() {
  SetupSteps steps;
  steps.start_health_monitor = [](const SetupEnv& env, const app::AppState& state) {
    net::spawn_health_monitor(env.background, state.api, state.network);
  };
  steps.start_transfer_maintenance = [](const SetupEnv& env, const app::AppState& state) {
    run_transfer_maintenance(env.background, state.transfers);
  };
  steps.start_progress_forwarder = [](const SetupEnv& env, const app::AppState& state) {
    forward_transfer_progress(env.background, env.app, state.transfers);
  };
  steps.start_network_forwarder = [](const SetupEnv& env, const app::AppState& state) {
    forward_network_status(env.background, env.app, state.network,
                           state.api.breaker().circuit_watch());
  };
  return steps;
}

std::expected<void, std::string> setup_app(const SetupEnv& env, const SetupSteps& steps,
                                           app::AppStateSources sources) {
  auto built = app::build_app_state(std::move(sources));
  if (!built) return std::unexpected(std::move(built.error()));
  // Hooks see this object by reference and the local pointer ends with setup_app, so a task must
  // take copies, as maintenance does with state.transfers.
  auto state = std::make_shared<app::AppState>(std::move(*built));

  run(steps.start_health_monitor, env, *state);
  run(steps.start_transfer_maintenance, env, *state);
  env.app->managed().manage(state);
  run(steps.start_progress_forwarder, env, *state);
  run(steps.start_network_forwarder, env, *state);
  // Bypasses run(), which has no result to check.
  if (steps.init_tray) {
    auto tray = steps.init_tray(env, *state);
    if (!tray) {
      log::warn(app::kAppLogTarget, std::string(kTrayFailedPrefix) + tray.error());
    }
  }
  run(steps.subscribe_deep_links, env, *state);
  return {};
}

}  // namespace lanternwick::shell

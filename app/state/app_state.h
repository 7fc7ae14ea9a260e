#pragma once
// AppState: the one application state of the process, and how start-up builds it.
//
// Every member is a handle that tasks may copy: the service client on the resolved origin (with
// its default circuit breaker), the authentication service over a copy of it and the secret
// store, the transfer engine, the network watch (online at first), the shared store on
// "state.db" of the data folder, and the slot of the last launch claim (empty at first).
//
// build_app_state, in this order: resolve the origin (resolve_server_origin); build the client;
// open (create, migrate) the store; restart recovery (every queued, running or paused transfer
// becomes failed with kRestartText, see core/transfer/restart_recovery.h); the network watch; the
// transfer manager with the fixed download tuning (5 downloads, 24 range workers, 32 MiB
// segments); the secret store and the authentication service; the empty claim slot; the user
// folders. The first failure ends it with the error's display text, and start-up ends with it.
//
// Runs once, on the main thread, before any task starts.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/platform/environment.h"
#include "app/platform/user_folders.h"
#include "app/state/lanternwick_claim.h"
#include "core/api/client.h"
#include "core/auth/auth_service.h"
#include "core/auth/secret_store.h"
#include "core/net/network_state.h"
#include "core/runtime/clock.h"
#include "core/state/store.h"
#include "core/transfer/queue/transfer_manager.h"

namespace lanternwick::app {

// The error text of every transfer the previous run left unfinished; the session restore finds
// the transfers to retry by it.
inline constexpr std::string_view kRestartText =
    "The app closed before this transfer finished. Retry to resume it.";
inline constexpr std::string_view kStateDbFileName = "state.db";

struct AppState {
  api::ApiClient api;
  auth::AuthService auth;
  transfer::TransferManager transfers;
  net::NetworkStateChannel network;
  std::shared_ptr<state::TransferStore> store;
  std::shared_ptr<ClaimSlot> current_claim;
  // The wall clock of the commands (the session restore's expiry test); the system clock unless a
  // test injects one.
  std::shared_ptr<Clock> clock;
  // The data folder: "backend-settings.json" is written there when the origin changes.
  std::filesystem::path data_dir;
  // The user's home, downloads and current folders, where downloads go by default.
  std::shared_ptr<UserFolders> folders;
};

// What build_app_state reads from the outside world; the real one unless a test replaces it.
struct AppStateSources {
  std::filesystem::path data_dir;  // empty: app_data_dir(env)
  EnvReader env = process_environment();
  std::shared_ptr<auth::SecretStore> secret_store;  // null: SecretToolSecretStore(service)
  std::shared_ptr<Clock> clock;                     // null: the system clock
  // Test seam for the engine's timings (the documented values by default).
  transfer::TransferTimings transfer_timings;
  // Test seam for the service client's timings (the documented values by default).
  api::ApiClientTimings api_timings;
  std::shared_ptr<UserFolders> folders;  // null: system_user_folders(env)
};

// The fixed download tuning of the application.
transfer::DownloadTuning app_download_tuning();

std::expected<AppState, std::string> build_app_state(AppStateSources sources = {});

}  // namespace lanternwick::app

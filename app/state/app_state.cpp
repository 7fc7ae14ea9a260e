/*
 * Builds the application's long-lived objects in dependency order and hands them over in one
 * AppState. The origin feeds the client, the client feeds the transfer manager and the
 * authentication service, and the opened store is recovered before the transfer manager receives
 * it. A failure in creating the client, opening the store or recovering it returns early with its
 * text, so no partly built state gets out.
 */
#include "app/state/app_state.h"

#include "app/logging/logging.h"
#include "app/platform/data_dirs.h"
#include "app/platform/private_files.h"
#include "app/state/backend_settings.h"
#include "core/auth/secret_tool_secret_store.h"
#include "core/http/tls_policy.h"
#include "core/state/sqlite_store.h"
#include "core/transfer/restart_recovery.h"

namespace lanternwick::app {

transfer::DownloadTuning app_download_tuning() {
  return transfer::DownloadTuning{
      .max_concurrent_downloads = 5, .range_workers = 24, .range_chunk_size = 33554432};
}

namespace {

// The history of every transfer is this user's alone. SQLite gives a new -wal and -shm file the
// database file's mode, so a database made 0600 keeps them private too; companions an earlier
// run left wider are tightened. Whatever cannot be done here, opening the database reports.
void keep_database_private(const std::filesystem::path& database) {
  std::error_code ignored;
  // On a first run the folder may not exist yet, and the private file could not be created without
  // it.
  std::filesystem::create_directories(database.parent_path(), ignored);
  (void)create_private_file(database);
  for (const char* companion : {"-wal", "-shm"}) {
    std::filesystem::path file = database;
    // += appends to the file name, giving "state.db-wal"; /= would name a file inside a folder
    // called "state.db".
    file += companion;
    (void)make_file_private(file);
  }
}

}  // namespace

std::expected<AppState, std::string> build_app_state(AppStateSources sources) {
  auto clock = sources.clock ? sources.clock : Clock::system();
  const auto data_dir = sources.data_dir.empty() ? app_data_dir(sources.env) : sources.data_dir;

  const std::string origin = resolve_server_origin(sources.env, data_dir);

  api::ApiClientOptions api_options;
  // The reader is copied, not moved, because sources.env is needed again for the user folders. The
  // variable is read when this function is called, not while the options are built.
  api_options.read_insecure_tls_variable = [env = sources.env] {
    return env(api::kInsecureTlsVariable);
  };
  api_options.clock = clock;
  api_options.timings = sources.api_timings;
  auto api = api::ApiClient::create(origin, std::move(api_options));
  if (!api) return std::unexpected(api.error().display());

  const auto database = data_dir / std::string(kStateDbFileName);
  keep_database_private(database);
  auto opened = state::SqliteTransferStore::open(database);
  if (!opened) return std::unexpected(opened.error().display());
  std::shared_ptr<state::TransferStore> store = std::move(*opened);

  // Recovery marks each unfinished transfer as failed, so it has to finish before the manager
  // exists; run later, it could fail a transfer that this run had started.
  auto recovered =
      transfer::recover_interrupted_transfers(*store, kRestartText, *clock, kAppLogTarget);
  if (!recovered) return std::unexpected(recovered.error().display());

  auto network = net::network_state_channel();

  transfer::TransferManagerOptions manager_options;
  manager_options.clock = clock;
  manager_options.timings = sources.transfer_timings;
  transfer::TransferManager transfers(*api, store, app_download_tuning(), network,
                                      std::move(manager_options));

  auto secrets =
      sources.secret_store
          ? sources.secret_store
          : std::make_shared<auth::SecretToolSecretStore>(std::string(auth::kSecretStoreService));
  auth::AuthService auth(*api, std::move(secrets));

  // The client is moved out only now, because the manager and the authentication service were both
  // built from *api above.
  return AppState{
      .api = std::move(*api),
      .auth = std::move(auth),
      .transfers = std::move(transfers),
      .network = std::move(network),
      .store = std::move(store),
      .current_claim = std::make_shared<ClaimSlot>(),
      .clock = clock,
      .data_dir = data_dir,
      .folders = sources.folders ? std::move(sources.folders) : system_user_folders(sources.env),
  };
}

}  // namespace lanternwick::app

// The engine in a process of its own, for the crash tests: every pipeline (single-stream and
// ranged downloads, single-PUT and multipart uploads) run as the application runs them, until the
// work is done or the test kills the process.
//
//   lanternwick_engine_child STORE ORIGIN start ROOM DESTINATION [MEDIA_ID...]
//   lanternwick_engine_child STORE ORIGIN recover
//
// start: plans one download batch of the media into DESTINATION (enqueue_downloads) and starts
//   the upload job of every queued upload in STORE (with its job's folder), as the enqueue
//   commands do.
// recover: what start-up and the session restore do after a crash: restart recovery marks every
//   unfinished transfer failed, then every retry candidate is retried; at the end the maintenance
//   pass (apply_retention) drops the jobs no transfer names.
// Both wait until no job is live. The session's tokens come from the environment
// (LANTERNWICK_CHILD_ACCESS_TOKEN, LANTERNWICK_CHILD_REFRESH_TOKEN). Exit status: 0 when every
// stored transfer reads completed, 1 otherwise (each other row on stderr), 2 on bad arguments.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/state/app_state.h"
#include "core/api/client.h"
#include "core/net/network_state.h"
#include "core/runtime/clock.h"
#include "core/state/sqlite_store.h"
#include "core/transfer/download/download_planning.h"
#include "core/transfer/restart_recovery.h"
#include "core/transfer/queue/transfer_manager.h"
#include "core/transfer/transfer_retry.h"

namespace {

using namespace lanternwick;

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Small segments and few workers, so that the test's files stay small; short polls, so that a
// run takes moments.
transfer::TransferManagerOptions child_options() {
  transfer::TransferManagerOptions options;
  options.timings.control_plane_poll = std::chrono::milliseconds(20);
  options.timings.upload_finalization_poll = std::chrono::milliseconds(20);
  options.timings.progress_interval = std::chrono::milliseconds(20);
  options.timings.download_checkpoint_interval = std::chrono::milliseconds(20);
  options.timings.download_head_timeout = std::chrono::seconds(10);
  options.timings.download_body_timeout = std::chrono::seconds(10);
  return options;
}

bool start_uploads(const transfer::TransferManager& manager, state::TransferStore& store) {
  auto rows = store.list_transfers();
  if (!rows) return false;
  for (const auto& row : *rows) {
    if (row.kind != state::TransferKind::Upload ||
        row.state != state::PersistedTransferState::Queued)
      continue;
    auto permits = manager.reserve_queue_slots(1);
    if (!permits || !manager.set_control(row.id, transfer::TransferControl{})) return false;
    manager.spawn_upload_job(
        row, transfer::resolve_destination_folder(row.folder_path, row.job_id, store),
        std::move(permits->front()));
  }
  return true;
}

int all_completed(state::TransferStore& store) {
  auto rows = store.list_transfers();
  if (!rows) {
    std::fprintf(stderr, "list: %s\n", rows.error().display().c_str());
    return 1;
  }
  int status = 0;
  for (const auto& row : *rows) {
    if (row.state == state::PersistedTransferState::Completed) continue;
    std::fprintf(stderr, "%s %s: state %d, %s\n", row.id.c_str(), row.file_name.c_str(),
                 static_cast<int>(row.state), row.error.value_or("").c_str());
    status = 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  const bool start = argc >= 6 && args[3] == "start";
  const bool recover = argc == 4 && args[3] == "recover";
  if (!start && !recover) {
    std::fprintf(stderr,
                 "usage: %s STORE ORIGIN start ROOM DESTINATION [MEDIA_ID...]\n"
                 "       %s STORE ORIGIN recover\n",
                 argv[0], argv[0]);
    return 2;
  }

  api::ApiClientOptions client_options;
  client_options.read_insecure_tls_variable = [] { return std::optional<std::string>(); };
  auto client = api::ApiClient::create(args[2], std::move(client_options));
  if (!client) {
    std::fprintf(stderr, "client: %s\n", client.error().display().c_str());
    return 1;
  }
  client->store_account_session(env_or_empty("LANTERNWICK_CHILD_ACCESS_TOKEN"),
                                env_or_empty("LANTERNWICK_CHILD_REFRESH_TOKEN"));
  auto opened = state::SqliteTransferStore::open(args[1]);
  if (!opened) {
    std::fprintf(stderr, "store: %s\n", opened.error().display().c_str());
    return 1;
  }
  std::shared_ptr<state::TransferStore> store = std::move(*opened);

  if (recover) {
    auto marked = transfer::recover_interrupted_transfers(
        *store, app::kRestartText, *Clock::system(), transfer::kTransferLogTarget);
    if (!marked) {
      std::fprintf(stderr, "recovery: %s\n", marked.error().display().c_str());
      return 1;
    }
  }

  transfer::DownloadTuning tuning;
  tuning.range_chunk_size = 8u << 20;  // the smallest segment: ranged from 16 MiB
  tuning.range_workers = 2;
  transfer::TransferManager manager(std::move(*client), store, tuning, net::network_state_channel(),
                                    child_options());
  if (start) {
    std::vector<std::string> media(args.begin() + 6, args.end());
    if (!media.empty()) {
      auto planned = manager.enqueue_downloads(args[4], std::move(media), args[5], std::nullopt);
      if (!planned) std::fprintf(stderr, "planning: %s\n", planned.error().display().c_str());
    }
    if (!start_uploads(manager, *store)) std::fprintf(stderr, "uploads could not start\n");
  } else {
    auto retried = manager.retry_all(transfer::is_retry_candidate);
    if (!retried) std::fprintf(stderr, "retry: %s\n", retried.error().display().c_str());
  }
  while (manager.live_jobs() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (recover) {
    if (auto pruned = manager.apply_retention(); !pruned) {
      std::fprintf(stderr, "maintenance: %s\n", pruned.error().display().c_str());
    }
  }
  manager.shutdown();
  return all_completed(*store);
}

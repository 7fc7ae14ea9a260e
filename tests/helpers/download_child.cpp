// The engine in a process of its own, for the crash tests: one download job over an existing
// store, run to its end unless the test kills the process first.
//
//   lanternwick_download_child STORE ORIGIN TRANSFER_ID DOWNLOAD_ID MEDIA_ID DESTINATION URL
//                              TOTAL SHA256 RANGED CHUNK_SIZE
//
// The transfer's row must already be in STORE. The job runs exactly as a planned download's job
// does (spawn_download_job, the download gate, the retry loop); the process exits 0 once the row
// reads completed, 1 otherwise, 2 on bad arguments.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/api/client.h"
#include "core/net/network_state.h"
#include "core/state/sqlite_store.h"
#include "core/transfer/download/download_job.h"
#include "core/transfer/queue/transfer_manager.h"
#include "core/transfer/policy/upload_numeric.h"

int main(int argc, char** argv) {
  using namespace lanternwick;
  if (argc != 12) {
    std::fprintf(stderr,
                 "usage: %s STORE ORIGIN TRANSFER_ID DOWNLOAD_ID MEDIA_ID DESTINATION URL "
                 "TOTAL SHA256 RANGED CHUNK_SIZE\n",
                 argv[0]);
    return 2;
  }
  const auto total = transfer::parse_decimal_text(argv[8]);
  const auto chunk = transfer::parse_decimal_text(argv[11]);
  if (!total || !chunk) return 2;

  api::ApiClientOptions options;
  options.read_insecure_tls_variable = [] { return std::optional<std::string>(); };
  auto client = api::ApiClient::create(argv[2], std::move(options));
  if (!client) {
    std::fprintf(stderr, "client: %s\n", client.error().display().c_str());
    return 1;
  }
  auto store = state::SqliteTransferStore::open(argv[1]);
  if (!store) {
    std::fprintf(stderr, "store: %s\n", store.error().display().c_str());
    return 1;
  }
  std::shared_ptr<state::TransferStore> shared = std::move(*store);
  transfer::DownloadTuning tuning;
  tuning.range_chunk_size = *chunk;
  transfer::TransferManager manager(std::move(*client), shared, tuning,
                                    net::network_state_channel());

  transfer::DownloadJob job;
  job.transfer_id = argv[3];
  job.download_id = argv[4];
  job.media_id = argv[5];
  job.destination = argv[6];
  job.entry.media_id = argv[5];
  job.entry.url = argv[7];
  job.entry.size_bytes = argv[8];
  job.entry.sha256 = std::string(argv[9]);
  job.entry.range_supported = std::string(argv[10]) == "1";
  job.expected_bytes = *total;
  auto permits = manager.reserve_queue_slots(1);
  if (!permits) return 1;
  transfer::spawn_download_job(manager, job, std::move(permits->front()));
  while (manager.live_jobs() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  manager.shutdown();

  auto row = shared->load_transfer(job.transfer_id);
  const bool completed =
      row && row->has_value() && (*row)->state == state::PersistedTransferState::Completed;
  if (!completed) {
    std::fprintf(stderr, "download did not complete: %s\n",
                 row && row->has_value() ? (*row)->error.value_or("").c_str() : "no row");
  }
  return completed ? 0 : 1;
}

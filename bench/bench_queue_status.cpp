// The queue status at 10,000 stored transfers: what one poll of the front end costs.
//
// A real "state.db" holds 100 jobs and 10,000 transfers in a mix of states (as a long upload
// batch leaves them). One poll is what the queue_status command does: TransferManager::
// queue_status (the job list, then the transfer list) and the answer's text. Medians of 15
// polls after a warm-up, the listing and the writing also timed apart. Beside the listing, its
// peer in the same run: the same rows (both queries, the same SQL) read by the sqlite3 shell from
// the same file (.mode list, output to /dev/null), timed by the shell's own timer; median of 15
// after a warm-up. Targets: the listing at most 1.5 x that peer, and the whole poll under 50 ms.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/commands/answers/transfer_answers.h"
#include "bench/bench_support.h"
#include "core/api/client.h"
#include "core/net/network_state.h"
#include "core/state/sqlite_store.h"
#include "core/transfer/queue/transfer_manager.h"

namespace lanternwick::bench {
namespace {

constexpr std::size_t kTransfers = 10000;
constexpr std::size_t kJobs = 100;
constexpr int kRuns = 15;
constexpr double kTargetSeconds = 0.050;
constexpr double kTargetPeerRatio = 1.5;

// The store's two listings, as the sqlite3 shell is given them; its timer reports each one.
constexpr const char* kShellScript =
    ".mode list\n"
    ".output /dev/null\n"
    ".timer on\n"
    "SELECT id, kind, room_id, label, destination_path, folder_path, created_at, updated_at "
    "FROM transfer_jobs ORDER BY updated_at DESC;\n"
    "SELECT id, kind, job_id, remote_id, room_id, file_name, local_path, total_bytes, "
    "transferred_bytes, state, error, updated_at, attempts, last_retry_at, transfer_strategy, "
    "storage_backend, media_id, source_modified_ns, folder_path FROM transfers "
    "ORDER BY updated_at DESC;\n";

// One read of the same rows by the sqlite3 shell: the sum of its own timer's real times for the
// two queries (what the shell spent reading and writing the rows, not its start).
double time_shell(const std::filesystem::path& db, const std::filesystem::path& script) {
  const std::string command = "sqlite3 -batch -init /dev/null '" + db.native() + "' < '" +
                              script.native() + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    std::fprintf(stderr, "sqlite3 shell: cannot start\n");
    std::exit(1);
  }
  double seconds = 0;
  int timed = 0;
  char line[256];
  while (std::fgets(line, sizeof(line), pipe) != nullptr) {
    double real = 0;
    if (std::sscanf(line, "Run Time: real %lf", &real) == 1) {
      seconds += real;
      ++timed;
    }
  }
  if (::pclose(pipe) != 0 || timed != 2) {
    std::fprintf(stderr, "sqlite3 shell failed (%d queries timed)\n", timed);
    std::exit(1);
  }
  return seconds;
}

[[noreturn]] void die(const std::string& what, const CoreError& error) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), error.display().c_str());
  std::exit(1);
}

void fill(state::TransferStore& store) {
  constexpr state::PersistedTransferState kStates[] = {
      state::PersistedTransferState::Queued, state::PersistedTransferState::Completed,
      state::PersistedTransferState::Failed, state::PersistedTransferState::Paused};
  for (std::size_t j = 0; j < kJobs; ++j) {
    state::PersistedTransferJob job;
    job.id = "job-" + std::to_string(j);
    job.kind = state::TransferKind::Upload;
    job.room_id = "room-1";
    job.label = "Day " + std::to_string(j) + " rushes";
    job.folder_path = "Client/Shoots/Day " + std::to_string(j);
    if (auto saved = store.save_transfer_job(job); !saved) die("save job", saved.error());
  }
  std::vector<state::PersistedTransfer> rows;
  rows.reserve(kTransfers);
  for (std::size_t i = 0; i < kTransfers; ++i) {
    state::PersistedTransfer t;
    t.id = "0f1e2d3c-4b5a-4968-8776-" + std::to_string(100000000000 + i);
    t.kind = i % 5 == 0 ? state::TransferKind::Download : state::TransferKind::Upload;
    t.job_id = "job-" + std::to_string(i % kJobs);
    t.room_id = "room-1";
    t.file_name = "A001_C" + std::to_string(i) + "_0412XY.mov";
    t.local_path = "/media/shoot/Day " + std::to_string(i % kJobs) + "/" + t.file_name;
    t.folder_path = "Client/Shoots/Day " + std::to_string(i % kJobs);
    t.total_bytes = 734003200 + i;
    t.transferred_bytes = i * 4096;
    t.state = kStates[i % 4];
    if (t.state == state::PersistedTransferState::Failed) {
      t.error = "network error: connection reset by peer";
      t.attempts = 8;
      t.last_retry_at = "2026-12-16T10:00:00.000000000Z";
    }
    t.remote_id = "upl_" + std::to_string(i);
    t.storage_backend = "r2";
    t.media_id = "med_" + std::to_string(i);
    t.source_modified_ns = 1700000000000000000 + static_cast<std::int64_t>(i);
    rows.push_back(std::move(t));
  }
  for (const auto& row : rows) {
    if (auto saved = store.save_transfer(row); !saved) die("save transfer", saved.error());
  }
}

}  // namespace
}  // namespace lanternwick::bench

int main() {
  using namespace lanternwick;
  using namespace lanternwick::bench;
  BenchTempDir dir;
  auto store = state::SqliteTransferStore::open(dir.path() / "state.db");
  if (!store) die("open store", store.error());
  fill(**store);
  auto client = api::ApiClient::create("http://127.0.0.1:9");
  if (!client) die("api client", client.error());
  transfer::TransferManager manager(std::move(*client), *store, transfer::DownloadTuning{},
                                    net::network_state_channel());

  const auto script = dir.path() / "list.sql";
  std::ofstream(script) << kShellScript;
  std::vector<double> shells;
  for (int i = 0; i <= kRuns; ++i) {
    const double t = time_shell(dir.path() / "state.db", script);
    if (i > 0) shells.push_back(t);  // the first is the warm-up
  }

  std::vector<double> polls, listings, writings;
  std::size_t answer_bytes = 0;
  for (int i = 0; i <= kRuns; ++i) {
    transfer::QueueStatus status;
    std::string answer;
    const double listing = time_seconds([&] {
      auto listed = manager.queue_status();
      if (!listed) die("queue status", listed.error());
      status = std::move(*listed);
    });
    const double writing = time_seconds(
        [&] { answer = commands::queue_status_text(status); });
    answer_bytes = answer.size();
    if (i == 0) continue;  // warm-up
    listings.push_back(listing);
    writings.push_back(writing);
    polls.push_back(listing + writing);
  }
  manager.shutdown();

  const double poll = median(polls);
  std::printf("queue_status over %zu stored transfers and %zu jobs, median of %d polls\n",
              kTransfers, kJobs, kRuns);
  std::printf("  %-28s %8.1f ms  (target < %.0f ms: %s)\n", "poll (listing + answer)", poll * 1e3,
              kTargetSeconds * 1e3, poll < kTargetSeconds ? "met" : "MISSED");
  const double listing = median(listings);
  const double shell = median(shells);
  std::printf("  %-28s %8.1f ms\n", "of which listing", listing * 1e3);
  std::printf("  %-28s %8.1f ms\n", "sqlite3 shell, same rows", shell * 1e3);
  print_ratio("listing / shell", listing, shell, kTargetPeerRatio);
  std::printf("  %-28s %8.1f ms\n", "of which answer text", median(writings) * 1e3);
  std::printf("  %-28s %8.2f MB\n", "answer size", answer_bytes / 1e6);
  return 0;
}

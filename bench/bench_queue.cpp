// Queueing 10,000 transfers: how long an enqueue of that size takes, and what the queued jobs cost
// while they wait.
//
// One enqueue is what the upload commands do for 10,000 files: save the job row and the queued
// transfer rows (one transaction) in a real "state.db", reserve the 10,000 queue slots at once,
// register each transfer's control and submit its job into the upload gate. The jobs' bodies take their scheduler
// slot and then idle until stopped, so the gate's 3 permits are held and the other 9,997 jobs stay
// queued. Median of 5 enqueues, each into a fresh store and manager. Target: under 1 s.
//
// With the first enqueue's 10,000 jobs in place, the process's resident memory (VmRSS of
// /proc/self/status) and its threads (/proc/self/task) are read and compared with the figures
// before it. Targets: under 60 MB resident; one thread per running job and none per queued job.

#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_enqueue.h"
#include "bench/bench_support.h"
#include "core/api/client.h"
#include "core/net/network_state.h"
#include "core/state/sqlite_store.h"
#include "core/transfer/queue/transfer_manager.h"

namespace lanternwick::bench {
namespace {

constexpr std::size_t kFiles = 10000;
constexpr int kRuns = 5;
constexpr double kTargetSeconds = 1.0;
constexpr double kTargetRssMb = 60.0;

// VmRSS of this process in megabytes (10^6 bytes); 0 when it cannot be read.
double resident_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024 / 1e6;  // kB
  }
  return 0;
}

// Threads of this process now.
int thread_count() {
  int n = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(dir)) {
      if (e->d_name[0] != '.') ++n;
    }
    ::closedir(dir);
  }
  return n;
}

[[noreturn]] void die(const std::string& what, const CoreError& error) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), error.display().c_str());
  std::exit(1);
}

api::ApiClient make_client() {
  // Nothing is sent: the jobs never get past their scheduler slot.
  auto client = api::ApiClient::create("http://127.0.0.1:9");
  if (!client) die("api client", client.error());
  return std::move(*client);
}

// The enqueue of kFiles uploads, as the commands do it; answers the seconds spent saving rows.
double enqueue(const transfer::TransferManager& manager, state::TransferStore& store) {
  return enqueue_uploads(manager, store, kFiles);
}

struct Run {
  double seconds = 0;
  double saving = 0;
  std::uint32_t running = 0;
  std::size_t queued = 0;
  std::size_t live = 0;
  double rss_mb = 0;
  int threads = 0;
};

Run one_run(const api::ApiClient& client) {
  BenchTempDir dir;
  auto store = state::SqliteTransferStore::open(dir.path() / "state.db");
  if (!store) die("open store", store.error());
  Run run;
  {
    transfer::TransferManager manager(client, *store, transfer::DownloadTuning{},
                                      net::network_state_channel());
    run.seconds = time_seconds([&] { run.saving = enqueue(manager, **store); });
    run.running = manager.upload_gate().active();
    run.queued = manager.upload_gate().queued();
    run.live = manager.live_jobs();
    run.rss_mb = resident_mb();
    run.threads = thread_count();
    manager.shutdown();
  }
  return run;
}

}  // namespace
}  // namespace lanternwick::bench

int main() {
  using namespace lanternwick::bench;
  const lanternwick::api::ApiClient client = make_client();
  const double rss_before = resident_mb();
  const int threads_before = thread_count();

  std::vector<Run> runs;
  for (int i = 0; i < kRuns; ++i) runs.push_back(one_run(client));
  std::vector<double> times, saving;
  for (const auto& r : runs) {
    times.push_back(r.seconds);
    saving.push_back(r.saving);
  }
  const double t = median(times);
  const double s = median(saving);
  const Run& first = runs.front();

  std::printf("enqueue of %zu uploads (rows saved, slots, controls, gate), median of %d runs\n",
              kFiles, kRuns);
  std::printf("  %-28s %8.3f s  (target < %.1f s: %s)\n", "enqueue", t, kTargetSeconds,
              t < kTargetSeconds ? "met" : "MISSED");
  std::printf("  %-28s %8.1f us\n", "per transfer", t / kFiles * 1e6);
  std::printf("  %-28s %8.3f s\n", "of which saving rows", s);
  std::printf("  %-28s %8.3f s\n", "of which slots and jobs", t - s);

  std::printf("with %zu jobs live (%u running, %zu queued and idle)\n", first.live, first.running,
              first.queued);
  std::printf("  %-28s %8.1f MB  (before: %.1f MB; target < %.0f MB: %s)\n", "resident (VmRSS)",
              first.rss_mb, rss_before, kTargetRssMb,
              first.rss_mb < kTargetRssMb ? "met" : "MISSED");
  const int extra = first.threads - threads_before;
  const bool one_per_running = extra == static_cast<int>(first.running);
  std::printf("  %-28s %8d     (before: %d; %d more for %u running jobs: %s)\n", "threads",
              first.threads, threads_before, extra, first.running,
              one_per_running ? "one per running job, none per queued job" : "MISSED");
  return 0;
}

// Queueing a selection of 10,000 small files through enqueue_upload_many: the scan of the folder,
// each file's check, its row, control and job, in one command call; beside `find -type f` over the
// same tree in the same run, which only lists what the scan has to read.
//
// The tree: one selected folder holding 100 sub-folders of 100 files of 64 bytes. Each run goes
// into a fresh "state.db" and manager; the upload gate's 3 permits are held by the bench, so every
// job stays queued and no upload starts. No session is held (the command goes on without one).
// Median of 5 runs. Targets: under 0.25 s for the call and at most 10 x find, and under 60 MB
// resident (VmRSS of /proc/self/status) with the 10,000 jobs queued after the first run.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/groups/upload_commands.h"
#include "bench/bench_support.h"
#include "core/api/client.h"
#include "core/auth/auth_service.h"
#include "core/net/network_state.h"
#include "core/state/sqlite_store.h"
#include "core/transfer/queue/transfer_manager.h"

namespace lanternwick::bench {
namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 100;
constexpr std::size_t kFiles = kFolders * kFilesPerFolder;
constexpr int kRuns = 5;
constexpr double kTargetSeconds = 0.25;
constexpr double kTargetRatio = 10.0;
constexpr double kTargetRssMb = 60.0;

double resident_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024 / 1e6;  // kB
  }
  return 0;
}

[[noreturn]] void die(const std::string& what, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), why.c_str());
  std::exit(1);
}

// No stored credentials: the session check finds nothing to restore and sends nothing.
class EmptySecretStore final : public auth::SecretStore {
 public:
  Result<std::optional<std::string>> get(std::string_view) const override {
    return std::optional<std::string>();
  }
  Result<void> set(std::string_view, std::string_view) const override { return {}; }
  Result<void> remove(std::string_view) const override { return {}; }
};

void make_tree(const std::filesystem::path& top) {
  const std::string bytes(64, 'x');
  for (int d = 0; d < kFolders; ++d) {
    const auto folder = top / ("roll-" + std::to_string(d));
    std::filesystem::create_directories(folder);
    for (int f = 0; f < kFilesPerFolder; ++f) {
      std::ofstream(folder / ("frame-" + std::to_string(f) + ".dng"), std::ios::binary) << bytes;
    }
  }
}

// `find DIR -type f` with its output counted, as a shell pipeline would.
double time_find(const std::filesystem::path& top) {
  const std::string command = "find '" + top.native() + "' -type f | wc -l";
  std::size_t count = 0;
  const double seconds = time_seconds([&] {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) die("find", "cannot start");
    if (std::fscanf(pipe, "%zu", &count) != 1) count = 0;
    ::pclose(pipe);
  });
  if (count != kFiles) die("find", "listed " + std::to_string(count) + " files");
  return seconds;
}

struct Run {
  double seconds = 0;
  std::size_t queued = 0;
  std::size_t live = 0;
  double rss_mb = 0;
};

Run one_run(const api::ApiClient& client, const auth::AuthService& auth,
            const std::filesystem::path& top) {
  BenchTempDir dir;
  auto store = state::SqliteTransferStore::open(dir.path() / "state.db");
  if (!store) die("open store", store.error().display());
  Run run;
  transfer::TransferManager manager(client, *store, transfer::DownloadTuning{},
                                    net::network_state_channel());
  std::vector<transfer::ConcurrencyPermit> held;
  while (auto permit = manager.upload_gate().try_acquire()) held.push_back(std::move(*permit));

  commands::UploadManyInput input;
  input.room_id = "room-1";
  input.paths = {top.native()};
  input.folder_path = "Client/Shoots";
  std::optional<commands::EnqueueUploadManyResult> result;
  run.seconds = time_seconds([&] {
    auto answer = commands::enqueue_upload_many(manager, auth, input);
    if (!answer) die("enqueue_upload_many", answer.error());
    result = std::move(*answer);
  });
  if (!result->failed.empty()) die("enqueue_upload_many", result->failed.front().error);
  run.queued = result->queued.size();
  run.live = manager.live_jobs();
  run.rss_mb = resident_mb();
  manager.shutdown();
  return run;
}

}  // namespace
}  // namespace lanternwick::bench

int main() {
  using namespace lanternwick;
  using namespace lanternwick::bench;
  auto client = api::ApiClient::create("http://127.0.0.1:9");
  if (!client) die("api client", client.error().display());
  const auth::AuthService auth(*client, std::make_shared<EmptySecretStore>());

  BenchTempDir tree;
  const auto top = tree.path() / "Day 1";
  make_tree(top);
  (void)time_find(top);  // warm the tree's metadata into the cache for both sides
  const double rss_before = resident_mb();

  std::vector<double> ours, peer;
  std::vector<Run> runs;
  for (int i = 0; i < kRuns; ++i) {
    peer.push_back(time_find(top));
    runs.push_back(one_run(*client, auth, top));
    ours.push_back(runs.back().seconds);
  }
  const double t = median(ours);
  const double p = median(peer);
  const Run& first = runs.front();

  std::printf("enqueue_upload_many of one folder of %zu small files, median of %d runs\n", kFiles,
              kRuns);
  std::printf("  %-28s %8.3f s  (target < %.2f s: %s)\n", "enqueue_upload_many", t, kTargetSeconds,
              t < kTargetSeconds ? "met" : "MISSED");
  std::printf("  %-28s %8.1f us\n", "per file", t / kFiles * 1e6);
  std::printf("  %-28s %8.3f s\n", "find -type f (peer)", p);
  const double ratio = t / std::max(p, 1e-9);
  std::printf("  %-28s %8.1f x  (target <= %.0f x: %s)\n", "ratio to find", ratio, kTargetRatio,
              ratio <= kTargetRatio ? "met" : "MISSED");
  std::printf("with %zu files queued (%zu jobs live)\n", first.queued, first.live);
  std::printf("  %-28s %8.1f MB  (before: %.1f MB; target < %.0f MB: %s)\n", "resident (VmRSS)",
              first.rss_mb, rss_before, kTargetRssMb,
              first.rss_mb < kTargetRssMb ? "met" : "MISSED");
  return 0;
}

// Verified downloads: one 1 GiB file served by nginx on loopback (sendfile, byte ranges), fetched
// and SHA-256-checked by the engine as a single stream and as parallel ranged segments, beside the
// peers a user would reach for and the floors the machine sets, all in the same run, once in
// /dev/shm (no disk) and once in /tmp (a disk):
//   single stream  vs  curl -s URL | openssl dgst -sha256                           a figure
//   single stream  vs  max(curl -s URL > /dev/null, SHA-256 alone, dd fdatasync)    target <= 1.10
//   ranged         vs  aria2c -x8 -s8, then openssl dgst -sha256                    a figure
//   ranged         vs  max(ranged without digest, SHA-256 alone)                    target <= 1.10
//   ranged without digest  vs  dd bs=1M count=1024 conv=fdatasync         target <= 1.15 (/tmp)
// Both peers compute the SHA-256 of the file themselves, so wherever hashing is the slowest step
// no verified download can come below them by much: their ratios are shown, the floors' are the
// targets.
// "SHA-256 alone" is hash_existing_file over the served file (page cache); dd writes the same size
// into the same folder and syncs it. The engine side is download_to_file on a TransferManager
// over a real store (a transfer row per run, no job and no scheduler gate): the data path, its
// checkpoints, the digest and the commit. Medians of 5 runs each, taken in turn after one warm-up
// run of each (the served file is in the page cache for every run; the two ranged runs swap places
// every turn); removing a finished file, and the file system settling it, is outside every time,
// the engine's and the peers' alike.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_nginx.h"
#include "bench/bench_support.h"
#include "core/api/client.h"
#include "core/auth/child_process.h"
#include "core/net/network_state.h"
#include "core/state/sqlite_store.h"
#include "core/transfer/download/download_digest.h"
#include "core/transfer/download/download_stream.h"
#include "core/transfer/queue/transfer_manager.h"

namespace lanternwick::bench {
namespace {

constexpr std::uint64_t kFileBytes = 1ull << 30;
constexpr int kRuns = 5;
constexpr double kFloorTarget = 1.10;
constexpr double kDiskTarget = 1.15;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "bench_download: %s\n", message.c_str());
  std::exit(1);
}

auth::ChildOutput run(std::vector<std::string> argv) {
  const std::string program = argv.front();
  auto result = auth::run_child({std::move(argv), {}, true});
  if (!result) die(program + ": " + result.error().message);
  if (!result->exit.success()) die(program + " failed: " + result->standard_error);
  return std::move(*result);
}

// The hex digest in openssl's output ("SHA2-256(stdin)= <hex>" or "<hex> *<file>" with -r).
std::string digest_in(const std::string& output) {
  const auto eq = output.find("= ");
  std::string hex = eq != std::string::npos ? output.substr(eq + 2) : output;
  hex = hex.substr(0, hex.find_first_of(" \n"));
  return hex;
}

// Removes a finished run's file and waits until the file system has let go of it: on a disk the
// freed blocks (and a discard of them, where the volume is mounted so) otherwise go out with the
// next journal commit, which is the next timed run's first sync.
void remove_settled(const std::filesystem::path& path) {
  std::filesystem::remove_all(path);
  ::sync();
}

// The peers. The URL is our own loopback address, so the shell line holds no outside input.
std::string curl_pipe(const std::string& url) {
  return digest_in(
      run({"/bin/sh", "-c", "curl -s '" + url + "' | openssl dgst -sha256"}).standard_output);
}

void curl_to_null(const std::string& url) {
  run({"/bin/sh", "-c", "curl -s '" + url + "' > /dev/null"});
}

// The floor of a durable write of the file's size in `dir`, timed; the file is removed afterwards,
// outside the time, as the engine's are.
double timed_dd_fdatasync(const std::filesystem::path& dir) {
  const auto out = dir / "dd.bin";
  const double seconds = time_seconds([&] {
    run({"dd", "if=/dev/zero", "of=" + out.string(), "bs=1M", "count=1024", "conv=fdatasync",
         "status=none"});
  });
  remove_settled(out);
  return seconds;
}

void sha256_alone(const std::filesystem::path& path) {
  auto digest = transfer::hash_existing_file(path, [] { return lanternwick::Result<void>{}; });
  if (!digest) die("hash: " + digest.error().display());
}

// `dir` must be empty: the last run's file is removed outside the time.
std::string aria2_then_hash(const std::string& url, const std::filesystem::path& dir) {
  run({"aria2c", "-x8", "-s8", "-q", "--allow-overwrite=true", "--auto-file-renaming=false", "-d",
       dir.string(), "-o", "out.bin", url});
  return digest_in(
      run({"openssl", "dgst", "-sha256", "-r", (dir / "out.bin").string()}).standard_output);
}

class Engine {
 public:
  Engine(const std::string& origin, const std::filesystem::path& dir) : dir_(dir) {
    auto client = api::ApiClient::create(origin);
    if (!client) die("client: " + client.error().display());
    auto store = state::SqliteTransferStore::open(dir / "state.db");
    if (!store) die("store: " + store.error().display());
    store_ = std::move(*store);
    manager_.emplace(std::move(*client), store_, transfer::DownloadTuning{},
                     net::network_state_channel());
  }
  ~Engine() {
    if (manager_) manager_->shutdown();
  }

  // One verified download into a fresh destination, timed; the file is removed again afterwards,
  // outside the time (removing 1 GiB of page cache is no part of downloading it).
  // With no digest the transfer is not checked: the ranged download without its hash.
  double timed_download(const std::string& url, const std::optional<std::string>& sha256,
                        bool ranged) {
    const std::string id = (ranged ? "ranged-" : "single-") + std::to_string(++runs_);
    const auto destination = dir_ / (id + ".bin");
    state::PersistedTransfer row;
    row.id = id;
    row.kind = state::TransferKind::Download;
    row.room_id = "bench";
    row.file_name = id + ".bin";
    row.local_path = destination.string();
    row.total_bytes = kFileBytes;
    if (auto saved = store_->save_transfer(row); !saved) die(saved.error().display());
    std::optional<lanternwick::Result<void>> done;
    const double seconds = time_seconds([&] {
      done = transfer::download_to_file(*manager_, id, destination, url, kFileBytes, sha256, ranged,
                                        {});
    });
    if (!*done) die((ranged ? "ranged: " : "single: ") + done->error().display());
    remove_settled(destination);
    return seconds;
  }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<state::TransferStore> store_;
  std::optional<transfer::TransferManager> manager_;
  int runs_ = 0;
};

}  // namespace
}  // namespace lanternwick::bench

namespace lanternwick::bench {
namespace {

void measure_in(const std::filesystem::path& base, bool on_disk) {
  BenchTempDir dir(base);
  // nginx's workers read the served file: open the folders to them.
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  const auto www = dir.path() / "www";
  std::filesystem::create_directories(www);
  std::filesystem::permissions(www, std::filesystem::perms(0755));
  const auto served = www / "one-gib.bin";
  if (!write_random_file(served, kFileBytes, 0x2545f4914f6cdd1dull)) {
    die("cannot write the served file");
  }

  auto server = NginxServer::start(www, dir.path() / "nginx");
  if (!server) die("nginx could not be started");
  const std::string url = server->url("one-gib.bin");
  const std::string expected =
      digest_in(run({"openssl", "dgst", "-sha256", "-r", served.string()}).standard_output);
  const auto engine_dir = dir.path() / "engine";
  std::filesystem::create_directories(engine_dir);
  Engine engine(server->url(""), engine_dir);
  const auto aria_dir = dir.path() / "aria2";
  const std::optional<std::string> no_digest;

  // Warm-up, and every peer's answer checked once.
  if (curl_pipe(url) != expected) die("curl | openssl gave another digest");
  auto empty_aria_dir = [&] {
    remove_settled(aria_dir);
    std::filesystem::create_directories(aria_dir);
  };
  empty_aria_dir();
  if (aria2_then_hash(url, aria_dir) != expected) die("aria2c gave another digest");
  engine.timed_download(url, expected, false);
  engine.timed_download(url, expected, true);
  engine.timed_download(url, no_digest, true);
  curl_to_null(url);
  sha256_alone(served);
  timed_dd_fdatasync(dir.path());

  std::vector<double> single, curl, curl_null, ranged, ranged_bare, aria2, sha, dd;
  for (int i = 0; i < kRuns; ++i) {
    single.push_back(engine.timed_download(url, expected, false));
    curl.push_back(time_seconds([&] { curl_pipe(url); }));
    curl_null.push_back(time_seconds([&] { curl_to_null(url); }));
    // The two ranged runs take turns going first: the first ranged run after the single-stream
    // peers measured slower whichever it was (with the digest first 1.24 x the one without, with
    // it second 1.02 x), and the ratio of the two must not carry that.
    if (i % 2 == 0) {
      ranged.push_back(engine.timed_download(url, expected, true));
      ranged_bare.push_back(engine.timed_download(url, no_digest, true));
    } else {
      ranged_bare.push_back(engine.timed_download(url, no_digest, true));
      ranged.push_back(engine.timed_download(url, expected, true));
    }
    empty_aria_dir();
    aria2.push_back(time_seconds([&] { aria2_then_hash(url, aria_dir); }));
    sha.push_back(time_seconds([&] { sha256_alone(served); }));
    dd.push_back(timed_dd_fdatasync(dir.path()));
  }
  std::filesystem::remove_all(aria_dir);
  server->stop();

  const double bytes = static_cast<double>(kFileBytes);
  std::printf("verified download of a 1 GiB file from nginx on loopback, median of %d runs\n",
              kRuns);
  // The engine writes and syncs the file where the peer curl-pipe writes nothing: a slow disk
  // shows in that ratio; the floors beside it take the disk into account.
  std::printf("  files in %s\n", base.c_str());
  print_time("engine single stream", median(single), bytes);
  print_time("curl -s | openssl dgst", median(curl), bytes);
  // The peer hashes the stream too, and writes nothing (the engine writes and syncs 1 GiB): a
  // figure beside it, not a target; the floors below are the targets.
  print_figure("ratio", median(single), median(curl));
  print_time("curl -s > /dev/null", median(curl_null), bytes);
  print_time("SHA-256 alone", median(sha), bytes);
  print_time("dd conv=fdatasync", median(dd), bytes);
  print_ratio("ratio to the largest floor", median(single),
              std::max({median(curl_null), median(sha), median(dd)}), kFloorTarget);
  print_time("engine ranged", median(ranged), bytes);
  print_time("aria2c -x8 + openssl dgst", median(aria2), bytes);
  print_figure("ratio", median(ranged), median(aria2));
  print_time("engine ranged, no digest", median(ranged_bare), bytes);
  print_ratio("with / max(without, SHA-256)", median(ranged),
              std::max(median(ranged_bare), median(sha)), kFloorTarget);
  if (on_disk) {
    print_ratio("without digest / dd", median(ranged_bare), median(dd), kDiskTarget);
  } else {
    // In memory dd's sync has nothing to wait for: the ratio is shown, the target is the disk's.
    std::printf("  %-28s %8.3f    (target on a disk only)\n", "without digest / dd",
                median(ranged_bare) / std::max(median(dd), 1e-9));
  }
}

}  // namespace
}  // namespace lanternwick::bench

// With no argument, without a disk first, then on one; or only the folders named ("/tmp"), each
// counted as a disk unless it is /dev/shm.
int main(int argc, char** argv) {
  using namespace lanternwick::bench;
  if (argc < 2) {
    measure_in("/dev/shm", false);
    measure_in("/tmp", true);
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path folder(argv[i]);
    measure_in(folder, folder != "/dev/shm");
  }
  return 0;
}

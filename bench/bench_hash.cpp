// Hashing a finished download: hash_existing_file over a 1 GiB file against `openssl dgst -sha256`
// of the same file, both from the page cache, in the same run. Medians of 5 runs each, taken
// alternately after one warm-up run of each. Target: ours within 5 % of openssl.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/auth/child_process.h"
#include "core/transfer/download/download_digest.h"

namespace lanternwick::bench {
namespace {

constexpr std::uint64_t kFileBytes = 1ull << 30;
constexpr int kRuns = 5;
constexpr double kTarget = 1.05;

std::string ours(const std::filesystem::path& path) {
  const auto digest = transfer::hash_existing_file(path, [] { return Result<void>{}; });
  if (!digest) {
    std::fprintf(stderr, "hash_existing_file failed: %s\n", digest.error().display().c_str());
    std::exit(1);
  }
  return *digest;
}

std::string openssl(const std::filesystem::path& path) {
  const auto run = auth::run_child({{"openssl", "dgst", "-sha256", "-r", path.string()}, {}, true});
  if (!run || !run->exit.success()) {
    std::fprintf(stderr, "openssl dgst failed: %s\n",
                 run ? run->standard_error.c_str() : run.error().message.c_str());
    std::exit(1);
  }
  // "-r" prints "<digest> *<file>".
  return run->standard_output.substr(0, run->standard_output.find(' '));
}

}  // namespace
}  // namespace lanternwick::bench

int main() {
  using namespace lanternwick::bench;
  BenchTempDir dir;
  const auto file = dir.path() / "one-gib.bin";
  if (!write_random_file(file, kFileBytes, 0x9e3779b97f4a7c15ull)) {
    std::fprintf(stderr, "cannot write %s\n", file.c_str());
    return 1;
  }

  // Warm-up: both read the file once, so every measured run reads it from the page cache.
  const std::string expected = openssl(file);
  if (ours(file) != expected) {
    std::fprintf(stderr, "digests differ\n");
    return 1;
  }
  std::vector<double> our_times, peer_times;
  for (int i = 0; i < kRuns; ++i) {
    our_times.push_back(time_seconds([&] { ours(file); }));
    peer_times.push_back(time_seconds([&] { openssl(file); }));
  }
  const double our_median = median(our_times);
  const double peer_median = median(peer_times);

  std::printf("hashing a 1 GiB file, median of %d runs (page cache)\n", kRuns);
  print_time("hash_existing_file", our_median, static_cast<double>(kFileBytes));
  print_time("openssl dgst -sha256", peer_median, static_cast<double>(kFileBytes));
  print_ratio(our_median, peer_median, kTarget);
  return 0;
}

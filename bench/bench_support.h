#pragma once
// What the benchmarks share: a temporary folder, a stopwatch, medians and the one figure format.
// Every figure is a median of several runs beside a peer measured in the same run, with the
// target printed next to it.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace lanternwick::bench {

// A fresh folder under $TMPDIR (or /tmp), removed with its content on destruction.
class BenchTempDir {
 public:
  BenchTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lanternwick-bench-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
  }
  ~BenchTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  BenchTempDir(const BenchTempDir&) = delete;
  BenchTempDir& operator=(const BenchTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Seconds taken by fn().
template <class F>
double time_seconds(F&& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// One line of a figure: a label, a time and the throughput over `bytes`.
inline void print_time(const std::string& label, double seconds, double bytes) {
  std::printf("  %-28s %8.3f s  %8.0f MB/s\n", label.c_str(), seconds,
              bytes / std::max(seconds, 0.001) / 1e6);
}

// The ratio ours / peer with its target; answers whether the target is met.
inline bool print_ratio(double ours, double peer, double target) {
  const double ratio = ours / std::max(peer, 1e-9);
  const bool met = ratio <= target;
  std::printf("  %-28s %8.3f    (target <= %.2f: %s)\n", "ratio", ratio, target,
              met ? "met" : "MISSED");
  return met;
}

}  // namespace lanternwick::bench

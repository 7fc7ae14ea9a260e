#pragma once
// What the benchmarks share: a temporary folder, a stopwatch, medians and the one figure format.
// Every figure is a median of several runs beside a peer measured in the same run, with the
// target printed next to it.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace lanternwick::bench {

// Writes `bytes` pseudo-random bytes (xorshift64 from `seed`) to `path`, so no layer can take a
// shortcut on repeated content; false on any write failure.
inline bool write_random_file(const std::filesystem::path& path, std::uint64_t bytes,
                              std::uint64_t seed) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<std::uint64_t> block(1 << 20);  // 8 MiB
  std::uint64_t state = seed;
  bool ok = true;
  for (std::uint64_t written = 0; ok && written < bytes;) {
    for (auto& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    const auto* data = reinterpret_cast<const char*>(block.data());
    std::size_t left = block.size() * sizeof(std::uint64_t);
    while (ok && left > 0) {
      const ssize_t n = ::write(fd, data, left);
      ok = n > 0;
      if (ok) {
        data += n;
        left -= static_cast<std::size_t>(n);
        written += static_cast<std::uint64_t>(n);
      }
    }
  }
  return ::close(fd) == 0 && ok;
}

// A fresh folder under `base` ($TMPDIR, or /tmp, unless given), removed with its content on
// destruction.
class BenchTempDir {
 public:
  explicit BenchTempDir(
      const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    std::string pattern = (base / "lanternwick-bench-XXXXXX");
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

// The ratio ours / peer with its target, under `label`; answers whether the target is met.
inline bool print_ratio(const std::string& label, double ours, double peer, double target) {
  const double ratio = ours / std::max(peer, 1e-9);
  const bool met = ratio <= target;
  std::printf("  %-28s %8.3f    (target <= %.2f: %s)\n", label.c_str(), ratio, target,
              met ? "met" : "MISSED");
  return met;
}
inline bool print_ratio(double ours, double peer, double target) {
  return print_ratio("ratio", ours, peer, target);
}

// The ratio ours / peer under `label`, shown beside a peer that sets no target.
inline void print_figure(const std::string& label, double ours, double peer) {
  std::printf("  %-28s %8.3f    (a figure, no target)\n", label.c_str(),
              ours / std::max(peer, 1e-9));
}

}  // namespace lanternwick::bench

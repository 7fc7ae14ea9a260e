#pragma once
// TransferSettings: the concurrency limits and per-direction bandwidth limits the front end sets,
// and the rules that normalise a requested record. DownloadTuning: the fixed download values the
// application gives the manager at start-up.
//
// Settings live only in memory (the manager's settings lock) and start at their defaults at every
// start. Everything here is a pure value or function; thread-safe.

#include <cstdint>
#include <optional>

namespace lanternwick::transfer {

struct DownloadTuning {
  std::uint32_t max_concurrent_downloads = 5;
  std::uint32_t range_workers = 24;                // parallel ranged download workers
  std::uint64_t range_chunk_size = 33554432;       // 32 MiB segments of a ranged download

  friend bool operator==(const DownloadTuning&, const DownloadTuning&) = default;
};

// The front end's record. JSON keys: "maxConcurrentDownloads", "maxConcurrentUploads",
// "downloadBandwidthLimitBps", "uploadBandwidthLimitBps". Limits are bytes per second.
struct TransferSettings {
  std::uint32_t max_concurrent_downloads = 5;
  std::uint32_t max_concurrent_uploads = 3;
  std::optional<std::uint64_t> download_bandwidth_limit_bps;
  std::optional<std::uint64_t> upload_bandwidth_limit_bps;

  friend bool operator==(const TransferSettings&, const TransferSettings&) = default;
};

inline constexpr std::uint32_t kMaxGateLimit = 64;
inline constexpr std::uint32_t kDefaultUploadConcurrency = 3;

// clamp(max_concurrent_downloads, 1, 64): the download gate's first limit and the downloads value
// that a requested 0 gives.
std::uint32_t default_download_concurrency(const DownloadTuning& tuning) noexcept;

// The settings at start (and what a poisoned settings lock reads as): no bandwidth limits, the
// default download concurrency, 3 uploads.
TransferSettings default_settings(const DownloadTuning& tuning) noexcept;

// The record as applied:
//   downloads: the requested value, 0 giving default_download_concurrency; at most 64;
//   uploads:   1 and 2 as requested; 0 and everything above 3 give 3;
//   each bandwidth limit: kept only when present and non-zero, otherwise absent (no limit).
TransferSettings normalize_settings(const TransferSettings& requested,
                                    const DownloadTuning& tuning) noexcept;

}  // namespace lanternwick::transfer

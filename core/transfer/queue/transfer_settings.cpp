/*
 * Turns requested settings into ones the gates and limiters can use. Zero means "not chosen"
 * throughout: a concurrency of 0 becomes the default, and a bandwidth limit of 0 becomes absent.
 */
#include "core/transfer/queue/transfer_settings.h"

#include <algorithm>

namespace lanternwick::transfer {
namespace {

std::optional<std::uint64_t> limit_or_absent(std::optional<std::uint64_t> limit) {
  if (limit && *limit > 0) return limit;
  return std::nullopt;
}

}  // namespace

std::uint32_t default_download_concurrency(const DownloadTuning& tuning) noexcept {
  // The lower bound of 1 keeps a tuning value of 0 from closing downloads altogether.
  return std::clamp<std::uint32_t>(tuning.max_concurrent_downloads, 1, kMaxGateLimit);
}

TransferSettings default_settings(const DownloadTuning& tuning) noexcept {
  TransferSettings s;
  s.max_concurrent_downloads = default_download_concurrency(tuning);
  s.max_concurrent_uploads = kDefaultUploadConcurrency;
  return s;
}

TransferSettings normalize_settings(const TransferSettings& requested,
                                    const DownloadTuning& tuning) noexcept {
  TransferSettings s;
  const std::uint32_t downloads = requested.max_concurrent_downloads == 0
                                      ? default_download_concurrency(tuning)
                                      : requested.max_concurrent_downloads;
  // Only the upper bound is needed, as 0 was replaced above.
  s.max_concurrent_downloads = std::min(downloads, kMaxGateLimit);
  const std::uint32_t uploads = requested.max_concurrent_uploads;
  // The default is also the ceiling for uploads, so a request can lower their concurrency but
  // never raise it.
  s.max_concurrent_uploads =
      uploads == 0 ? kDefaultUploadConcurrency : std::min(uploads, kDefaultUploadConcurrency);
  s.download_bandwidth_limit_bps = limit_or_absent(requested.download_bandwidth_limit_bps);
  s.upload_bandwidth_limit_bps = limit_or_absent(requested.upload_bandwidth_limit_bps);
  return s;
}

}  // namespace lanternwick::transfer

#pragma once
// One attempt of a download: the signed URL streamed into the part file beside the destination,
// resumed with an HTTP range when a part file is already there, or, for large files whose plan
// allows ranges, fetched as parallel ranged segments (download_ranged). Ends with the SHA-256 check
// and the durable commit; on success the file is at the destination and the transfer is completed,
// with its event and its Completed progress record.
//
// Runs on the job's thread; `stop` is the job's stop token (a cancellation wakes every wait at
// once). Neither function retries: the download job classifies the error and runs a new attempt.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/transfer/transfer_manager.h"

namespace lanternwick::transfer {

// Files of at least this size whose plan allows ranges go as parallel segments: 2 x
// max(range_chunk_size, 8 MiB), saturating at 2^64 - 1.
std::uint64_t ranged_download_threshold(const DownloadTuning& tuning) noexcept;

// `url` is the signed URL of the object (validated here); `total` the size the file must have;
// `expected_sha256` the plan's digest (absent: no verification).
Result<void> download_to_file(const TransferManager& manager, std::string_view transfer_id,
                              const std::filesystem::path& destination, std::string_view url,
                              std::uint64_t total,
                              const std::optional<std::string>& expected_sha256,
                              bool range_supported, std::stop_token stop);

// The parallel ranged attempt; download_to_file calls it after its own cancellation check and URL
// validation. `total` is at least ranged_download_threshold.
Result<void> download_ranged(const TransferManager& manager, std::string_view transfer_id,
                             const std::filesystem::path& destination, std::string_view url,
                             std::uint64_t total,
                             const std::optional<std::string>& expected_sha256,
                             std::stop_token stop);

}  // namespace lanternwick::transfer

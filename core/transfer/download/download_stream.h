#pragma once
// One attempt of a download: the signed URL streamed into the part file beside the destination,
// resumed with an HTTP range when a part file is already there, or, for large files whose plan
// allows ranges, fetched as parallel ranged segments (download_ranged). Ends with the SHA-256 check
// and the durable commit; on success the file is at the destination and the transfer is completed,
// with its event and its Completed progress record.
//
// Runs on the job's thread; `stop` is the job's stop token (a cancellation wakes every wait at
// once). Neither function retries: the download job classifies the error and runs a new attempt.
// Every thread an attempt starts (the hasher, range workers, the reporter and checkpoint threads)
// is stopped and joined before it returns.
//
// What an attempt leaves behind on failure: the part file "{name}.{transfer id}.part" beside the
// destination (and, for a ranged attempt, its ".ranges.json" manifest), for the next attempt to
// resume; whether to keep them is the job's decision. They are removed here only when their bytes
// cannot be trusted: a digest mismatch of a ranged attempt or of a part file found complete, a
// reply from another version of the object (network "the object changed since the partial
// download began; starting over", attempt_validator.h), and a failed sync of a single stream's
// part file (the attempt's error is then io "sync part file failed: {error}", or the error that
// ended its body).
//
// What a single-stream attempt records: the state running at its start, paused and running again
// around a pause, cancelled when a chunk finds the transfer cancelled, completed at the end; the
// events "started", "chunk_completed" at every checkpoint (more than 16 MiB or at least a second
// since the last one, with transferredBytes saved) and "completed"; one Running progress record
// per chunk and one Completed record. A part file of the full length with no manifest beside it is
// verified and committed without a request.
//
// Errors a caller acts on: unauthorized / forbidden (a refused signed URL: renew it), the
// check_range_response texts (core/transfer/range_check.h), "transfer cancelled", network
// "download response headers timed out" / "download response body timed out" / "download ended
// early at {written} of {total} bytes", server "range not satisfiable", checksum_mismatch "sha256
// mismatch after download: expected {expected}, got {computed}", io / disk_full with the file
// operation's context.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/fs/file_ops.h"
#include "core/transfer/download/range_check.h"
#include "core/transfer/queue/transfer_manager.h"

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
                              bool range_supported, std::stop_token stop,
                              fs::FileOps& ops = fs::default_file_ops());

// The parallel ranged attempt; download_to_file calls it after its own cancellation check and URL
// validation. `total` is at least ranged_download_threshold.
Result<void> download_ranged(const TransferManager& manager, std::string_view transfer_id,
                             const std::filesystem::path& destination, std::string_view url,
                             std::uint64_t total, const std::optional<std::string>& expected_sha256,
                             std::stop_token stop, fs::FileOps& ops = fs::default_file_ops());

}  // namespace lanternwick::transfer

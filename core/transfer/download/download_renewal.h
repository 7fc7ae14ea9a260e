#pragma once
// Signed-URL renewal around the attempts of one download.
//
// download_with_renewal is one attempt of the download job as the retry loop counts it: it runs the
// data path with the job's plan entry, and when object storage refuses the signed URL (401 or 403:
// it has expired) it asks the service for a fresh plan of the whole download through the manager's
// RenewalCache, takes this file's new entry and runs the data path again. A renewal is not a new
// attempt. It gives up with the refusal itself when two refusals in a row find no stored progress,
// or after 192 renewals; both refusals are fatal under the retry rules. A retryable failure of a
// data path that went through a resume (TransferManager::resume_count moved while it ran) is not a
// new attempt either: a long pause outlasts the server's patience with an idle connection, and the
// data path runs again at once (log: info "reconnecting after a resume" {transfer_id, error}).
//
// Waits (all on the calling job's thread, all ending at once on the job's stop token): the pause
// before renewal n, min(n, 10) x 250 ms on the manager's clock; the slot's lock, behind the other
// jobs of the same download, without a deadline; the renewal request, under a 60 s deadline, while
// the transfer's control is looked at every 100 ms (TransferTimings shrinks all three for tests).
//
// Log: warn "download URL expired; renewing manifest" {transfer_id, download_id, renewals,
// bytes_transferred} before each renewal. Signed URLs never reach a log line or an error text.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string_view>

#include "core/api/records/download_plan.h"
#include "core/error/error.h"
#include "core/transfer/queue/transfer_manager.h"

namespace lanternwick::transfer {

inline constexpr std::uint32_t kMaxRenewalsPerAttempt = 192;
inline constexpr std::string_view kDownloadUrlExpired = "download URL expired; renewing manifest";
inline constexpr std::string_view kRenewalTimedOut = "download renewal timed out";

// One run of the data path with `entry` (download_to_file in the job).
using DownloadAttemptStep = std::function<Result<void>(const api::DownloadManifestFile& entry)>;

// True for the errors by which object storage refuses a signed URL: unauthorized, forbidden, and
// server errors with status 401 or 403.
bool is_signed_url_refusal(const CoreError& error) noexcept;

// The job's attempt: download_to_file with the entry's url, sha256 and rangeSupported, renewing as
// above. Success: the transfer is completed. Errors: the store's, the data path's, the renewal's
// (RenewalCache, ApiClient::renew_download, validate_transfer_url, find_manifest_entry), the
// cancellation error, or the refusal that renewing did not cure.
Result<void> download_with_renewal(api::DownloadManifestFile entry, const TransferManager& manager,
                                   std::string_view transfer_id,
                                   const std::filesystem::path& destination,
                                   std::string_view download_id, std::string_view media_id,
                                   std::uint64_t expected_bytes, std::stop_token stop);

// The same loop around any data path (`attempt` replaces download_to_file).
Result<void> download_with_renewal(api::DownloadManifestFile entry, const TransferManager& manager,
                                   std::string_view transfer_id, std::string_view download_id,
                                   std::string_view media_id, std::uint64_t expected_bytes,
                                   const DownloadAttemptStep& attempt, std::stop_token stop);

// ApiClient::renew_download raced against cancellation: the request runs on a helper thread
// (abandoned and joined before this returns) while this thread, every control_plane_poll, runs
// check_cancelled (its error ends the race) and checks the renewal_timeout deadline (network
// "download renewal timed out"). A stop of `stop` ends the race at once with stopped_job_error.
Result<api::RenewDownloadResponse> renew_or_cancel_select(const TransferManager& manager,
                                                          std::string_view transfer_id,
                                                          std::string_view download_id,
                                                          std::stop_token stop);

}  // namespace lanternwick::transfer

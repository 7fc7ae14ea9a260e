/*
 * Connects the download job to the manager's queue and to the code that fetches the bytes. The
 * spawned closure calls run_download_job, which builds the attempt step and passes it with the job
 * to the detail version. The step reads the address, the digest and the range support from the
 * entry it is given, so a renewed entry takes effect on its next call.
 */
#include "core/transfer/download/download_job.h"

#include <utility>

#include "core/transfer/download/download_stream.h"

namespace lanternwick::transfer {

Result<void> download_with_renewal(api::DownloadManifestFile entry, const TransferManager& manager,
                                   std::string_view transfer_id,
                                   const std::filesystem::path& destination,
                                   std::string_view download_id, std::string_view media_id,
                                   std::uint64_t expected_bytes, std::stop_token stop) {
  // The captures are references to this function's parameters, so the step must not be kept after
  // the call returns.
  const DownloadAttemptStep attempt = [&](const api::DownloadManifestFile& current) {
    return download_to_file(manager, transfer_id, destination, current.url, expected_bytes,
                            current.sha256, current.range_supported, stop);
  };
  return download_with_renewal(std::move(entry), manager, transfer_id, download_id, media_id,
                               expected_bytes, attempt, stop);
}

void run_download_job(JobContext& context, DownloadJob job) {
  const TransferManager& manager = context.manager();
  const std::stop_token stop = context.stop_token();
  // The job itself moves into the loop; the data path keeps its own copies of what it needs.
  const std::string transfer_id = job.transfer_id;
  const std::filesystem::path destination = job.destination;
  const std::uint64_t expected = job.expected_bytes;
  const DownloadAttemptStep attempt = [&](const api::DownloadManifestFile& current) {
    return download_to_file(manager, transfer_id, destination, current.url, expected,
                            current.sha256, current.range_supported, stop);
  };
  detail::run_download_job(context, std::move(job), attempt);
}

void spawn_download_job(const TransferManager& manager, DownloadJob job,
                        QueueSlotPermit queue_permit) {
  // Copied before the closure takes the job: function arguments are evaluated in no fixed order,
  // so reading the id within the call could find a moved-from string.
  std::string id = job.transfer_id;
  manager.submit_job(std::move(id), state::TransferKind::Download, std::move(queue_permit),
                     [job = std::move(job)](JobContext& context) mutable {
                       // The closure gives its job away here and can therefore run only once.
                       run_download_job(context, std::move(job));
                     });
}

}  // namespace lanternwick::transfer

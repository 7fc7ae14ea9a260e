// Stand-in until the download job is built: every planned download fails at once with a clear
// state error, so that nothing is left queued without a job.

#include "core/transfer/download_job.h"

namespace lanternwick::transfer {

void spawn_download_job(const TransferManager& manager, DownloadJob job,
                        QueueSlotPermit queue_permit) {
  manager.fail_transfer(job.transfer_id,
                        CoreError::state("the download job is not available in this build"));
  queue_permit.release();
}

}  // namespace lanternwick::transfer

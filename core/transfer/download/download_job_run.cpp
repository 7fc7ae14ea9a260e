/*
 * Carries one download job from its scheduler slot through the retry loop to its recorded failure,
 * releasing the queue permit last on both ways out.
 */
#include <utility>

#include "core/transfer/download/download_job.h"
#include "core/transfer/queue/job_guards.h"
#include "core/transfer/queue/run_with_retries.h"

namespace lanternwick::transfer {

namespace detail {

void run_download_job(JobContext& context, DownloadJob job, const DownloadAttemptStep& attempt) {
  TransferManager& manager = context.manager();
  auto slot = acquire_scheduler_slot(context);
  if (!slot) {
    manager.fail_transfer(job.transfer_id, slot.error());
    context.queue_permit().release();
    return;
  }

  auto outcome = run_with_retries(
      manager, job.transfer_id, context.stop_token(), [&](std::uint32_t) -> Result<void> {
        // The entry is passed without std::move, because a second attempt needs it intact.
        return download_with_renewal(job.entry, manager, job.transfer_id, job.download_id,
                                     job.media_id, job.expected_bytes, attempt,
                                     context.stop_token());
      });
  // Released before the failure is handled, so that work on the part file does not occupy the
  // slot.
  slot->release();
  if (!outcome) manager.finish_download_partial(job.transfer_id, job.destination, outcome.error());
  context.queue_permit().release();
}

}  // namespace detail

}  // namespace lanternwick::transfer

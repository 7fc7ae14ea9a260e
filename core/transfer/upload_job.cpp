#include "core/transfer/upload_job.h"

#include "core/transfer/job_guards.h"

namespace lanternwick::transfer {

// The upload pipeline itself arrives with its own change; until then an upload job takes its slot
// and gives up with a clear error, so that nothing is left queued for ever.
void run_upload_job(JobContext& job, state::PersistedTransfer transfer,
                    std::optional<std::string> folder) {
  (void)folder;
  auto permit = acquire_scheduler_slot(job);
  if (!permit) {
    job.manager().fail_transfer(transfer.id, permit.error());
    return;
  }
  job.manager().fail_transfer(transfer.id,
                              CoreError::state("the upload pipeline is not part of this build"));
}

}  // namespace lanternwick::transfer

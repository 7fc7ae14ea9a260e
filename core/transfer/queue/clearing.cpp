/*
 * Gathers the job ids that transfers still name; duplicates fold into one and transfers without a
 * job add nothing.
 */
#include "core/transfer/queue/clearing.h"

namespace lanternwick::transfer {

std::set<std::string> collect_referenced_job_ids(std::span<const state::PersistedTransfer> transfers) {
  std::set<std::string> ids;
  for (const auto& transfer : transfers) {
    if (transfer.job_id) ids.insert(*transfer.job_id);
  }
  return ids;
}

}  // namespace lanternwick::transfer

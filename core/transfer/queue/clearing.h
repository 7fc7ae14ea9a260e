#pragma once
// Clearing and retention of finished transfers (TransferManager::clear_completed and
// TransferManager::apply_retention, implemented in transfer_manager_clearing.cpp) and the helper
// both use to find the jobs that are still needed.
//
// Terminal transfers are those stored completed, failed or cancelled; only they are ever removed,
// with their error and event histories, their control entry and (for a download) their part file.
// A job goes once no transfer names it. Job rows are pruned under the manager's job_rows_lock, the
// lock that batch planning holds while it saves a job and its first transfers, so that a prune
// never takes a job whose transfers are about to be saved.

#include <chrono>
#include <set>
#include <span>
#include <string>

#include "core/state/records.h"

namespace lanternwick::transfer {

// The retention period: terminal transfers last updated longer ago than this are removed.
inline constexpr std::chrono::seconds kRetentionPeriod{2'592'000};  // 30 days

// The jobId values of the transfers that have one.
std::set<std::string> collect_referenced_job_ids(
    std::span<const state::PersistedTransfer> transfers);

}  // namespace lanternwick::transfer

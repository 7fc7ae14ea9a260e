#pragma once
// This folder (core/transfer/download) is the download pipeline: batch planning and destination
// paths, the job and its attempts, signed-URL renewal, the single stream and the ranged download
// with their body writer, prefix hasher and verification, and the commit of the finished file. It
// works through the manager it is handed (store, controls, events, gates) and includes nothing
// above the queue.
//
// The download job: one detached job per planned (or retried) file. It takes a download scheduler
// slot, runs numbered attempts under the engine's retry rules, renews expired signed URLs for the
// whole download through the manager's renewal cache (a renewal is not an attempt), and, when the
// attempts end in failure, keeps or removes the part file and marks the transfer failed.
//
// Batch planning and retry start jobs with spawn_download_job; both run the same job.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/api/records/download_plan.h"
#include "core/transfer/download/download_renewal.h"
#include "core/transfer/queue/queue_slots.h"
#include "core/transfer/queue/transfer_manager.h"

namespace lanternwick::transfer {

// The inputs of one download job, owned by it for its whole life.
struct DownloadJob {
  std::string transfer_id;
  // The service's download: the plan's downloadId, or a retried transfer's stored remoteId.
  std::string download_id;
  std::string media_id;
  // The file's plan entry. Its url is signed: a secret, never logged or stored.
  api::DownloadManifestFile entry;
  std::filesystem::path destination;
  std::uint64_t expected_bytes = 0;
};

// Submits the job to the manager (the live-job registry and the download gate's queue); it runs on
// its own thread once admitted and holds `queue_permit` until it ends. Never waits.
void spawn_download_job(const TransferManager& manager, DownloadJob job,
                        QueueSlotPermit queue_permit);

// The job's body, on the thread the gate gives it. Every outcome goes to the store. In order:
//   1. acquire_scheduler_slot; its failure marks the transfer failed at once (fail_transfer; the
//      part file is left as it is) and ends the job;
//   2. run_with_retries over download_with_renewal, each attempt with a fresh copy of the job's
//      plan entry (a renewal lives only as long as its attempt);
//   3. the scheduler slot is given back;
//   4. a failure goes through the partial-download rules, which keep or remove the part file and
//      mark the transfer failed (a cancelled one stays cancelled); on success the attempt has
//      already completed the transfer;
//   5. the queue slot is given back.
void run_download_job(JobContext& context, DownloadJob job);

namespace detail {
// run_download_job with `attempt` in place of download_to_file inside the renewal loop.
void run_download_job(JobContext& context, DownloadJob job, const DownloadAttemptStep& attempt);
}  // namespace detail

}  // namespace lanternwick::transfer

/*
 * Drives one attempt at a direct upload, from a validated plan to the completed transfer.
 * upload_direct settles the cases that need no sending, builds a DirectUploadRun, lets prepare
 * fill it with what the service already holds, starts the progress sampler and sends through the
 * branch for the mode. complete_sent_object then checks the source again and hands over to
 * complete_direct_upload. The run is the state shared by all of these, and prepare must finish
 * before the sampler starts, because the sampler reads the counters and start offset set there.
 */
#include "core/transfer/upload/upload_direct.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "core/log/log.h"
#include "core/state/store_time.h"
#include "core/transfer/policy/clock_readings.h"
#include "core/transfer/queue/job_guards.h"
#include "core/transfer/upload/put/upload_control_plane.h"
#include "core/transfer/upload/put/upload_dispatch.h"
#include "core/transfer/upload/put/upload_held_crc.h"
#include "core/transfer/upload/put/upload_multipart.h"
#include "core/transfer/upload/put/upload_single_put.h"
#include "core/transfer/upload/upload_completion.h"
#include "core/transfer/upload/upload_source_check.h"

namespace lanternwick::transfer {
namespace {

// The pointer refers into run.request, so it is valid only while the run lives and its status is
// left in place; null means the request carried no status.
const api::UploadStatusResponse* status_of(const DirectUploadRun& run) {
  return run.request.status ? &*run.request.status : nullptr;
}

// Steps 3 to 9 of the preparation.
Result<void> prepare(DirectUploadRun& run, std::optional<DirectUploadMode> mode) {
  const TransferManager& manager = run.manager;
  const DirectUploadRequest& in = run.request;
  const api::DirectUploadInfo& plan = in.plan;
  // An empty mode compares unequal, so an unknown mode goes through the single PUT preparation
  // here and is refused later in upload_direct.
  const bool multipart = mode == DirectUploadMode::Multipart;

  run.completed_parts = held_parts(plan, status_of(run));
  run.completed_set = completed_part_set(run.completed_parts);
  if (multipart) {
    auto held =
        held_multipart_bytes(run.completed_parts, in.file_size, plan.part_size, plan.part_count);
    if (!held) return fail(std::move(held.error()));
    run.uploaded_start = *held;
    const std::string id = in.transfer_id;
    // Runs between reads of the held parts, so a pause or a cancellation takes effect during a
    // long re-read. The id and stop token are copied and the manager is held by reference.
    UploadCheckpoint checkpoint = [&manager, id, stop = run.stop]() -> Result<void> {
      auto control = wait_while_paused(manager, id, stop);
      if (!control) return fail(std::move(control.error()));
      return {};
    };
    auto crcs = crc_completed_parts(*in.source, run.completed_parts, in.file_size, plan.part_size,
                                    plan.part_count, checkpoint);
    if (!crcs) return fail(std::move(crcs.error()));
    // Held parts are not sent again, yet the CRC of the whole object is later combined from those
    // of all parts, so theirs must come from the file.
    run.part_crcs = std::move(*crcs);
  } else {
    run.uploaded_start = held_single_put_bytes(status_of(run), in.file_size);
  }

  if (auto saved =
          manager.store().save_transfer_progress(in.transfer_id, run.uploaded_start,
                                                 store_time_now(manager.clock()));
      !saved) {
    return fail(std::move(saved.error()));
  }

  run.workers = multipart ? part_worker_count(manager.download_tuning().range_workers) : 1;
  run.bandwidth_limit_bps = 0;
  // Tests whether a limit is present, not its value: a transfer's own limit of 0 still takes
  // precedence over the one in the settings.
  if (auto control = manager.control_for(in.transfer_id); control && control->bandwidth_limit_bps) {
    run.bandwidth_limit_bps = *control->bandwidth_limit_bps;
  } else if (const auto limit = manager.upload_bandwidth_limit()) {
    run.bandwidth_limit_bps = *limit;
  }

  run.sent_bytes->store(run.uploaded_start);
  run.confirmed_bytes->store(run.uploaded_start);
  // Taken after the held parts are read again, so that time does not lower the average speed
  // worked out at the end.
  run.started_at = manager.clock().steady_now();
  log::info(kTransferLogTarget, "upload mode selected",
            {{"transfer_id", in.transfer_id},
             {"mode", plan.mode},
             {"provider", plan.provider},
             {"total_bytes", in.file_size},
             {"uploaded_start", run.uploaded_start},
             {"part_size", plan.part_size},
             {"part_count", plan.part_count},
             {"content_type", plan.content_type},
             {"workers", run.workers},
             {"bandwidth_limit_bps", run.bandwidth_limit_bps}});
  return {};
}

// The completion preparation, then the completion itself.
Result<void> complete_sent_object(DirectUploadRun& run, SentObject sent,
                                  std::optional<DirectUploadMode> mode) {
  const TransferManager& manager = run.manager;
  const DirectUploadRequest& in = run.request;

  // The bytes sent came from the checked descriptor; the file must still be that file, both as
  // read through the descriptor and as found at its path.
  auto verified = in.source->recheck();
  // The path is checked only when the descriptor passed, so the first failure is the one reported
  // and the one given to the release.
  if (verified) {
    auto at_path =
        verify_upload_source(manager.store(), in.transfer_id, in.file_size, in.local_path);
    if (!at_path) verified = fail(std::move(at_path.error()));
  }
  if (!verified) {
    // The sampler is joined before the session is released, so it publishes no progress for a
    // session being given up.
    run.sampler.stop_and_join();
    CleanupStop cleanup(manager, in.transfer_id, run.stop);
    release_rejected_upload(manager.api(), in.upload_id, verified.error(), cleanup.token());
    return fail(std::move(verified.error()));
  }
  // Asked again because the source checks above take time in which the user may have cancelled;
  // past this point the completion request goes out.
  if (auto checked = manager.check_cancelled(in.transfer_id); !checked) {
    run.sampler.stop_and_join();
    release_cancelled_upload(manager, in.transfer_id, in.upload_id, run.stop);
    return fail(std::move(checked.error()));
  }

  run.sampler.set_finalizing();
  manager.publish_finalizing(in.transfer_id, sent.bytes_done, in.file_size, in.plan.part_count);
  std::string crc = std::move(sent.crc32);
  // For multipart the combined part CRCs replace whatever sent.crc32 held; a single PUT keeps the
  // CRC computed while sending.
  if (mode == DirectUploadMode::Multipart) {
    auto combined = check_part_crcs(run.part_crcs, in.plan.part_count);
    if (!combined) return fail(std::move(combined.error()));
    crc = std::move(*combined);
  }
  return complete_direct_upload(run, crc);
}

}  // namespace

// Never answers 0: an interval under a millisecond, or a negative one, counts as 1. For example
// 0.4 ms is cut to 0 and returned as 1.
std::uint64_t DirectUploadRun::millis_since(Clock::SteadyTime from) const {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(manager.clock().steady_now() - from);
  return ms.count() > 0 ? static_cast<std::uint64_t>(ms.count()) : 1;
}

Result<void> upload_direct(const TransferManager& manager, DirectUploadRequest request,
                           std::stop_token stop) {
  if (auto provider = check_direct_provider(request.plan); !provider) return provider;
  // Must stay above the construction of the run, which moves the request away; after that it is
  // reached through run.request only.
  if (request.status && status_is_complete(&*request.status) == true) {
    return manager.complete_transfer(request.transfer_id, request.file_size,
                                     request.plan.part_count);
  }

  DirectUploadRun run(manager, std::move(request), std::move(stop));
  const std::optional<DirectUploadMode> mode = direct_upload_mode(run.plan().mode);
  if (auto prepared = prepare(run, mode); !prepared) return prepared;

  // A part size of 0 is passed on as 1, so the sampler never receives a zero chunk size.
  UploadProgressSampler sampler{
      run.manager,           run.transfer_id(),
      run.sent_bytes,        run.request.file_size,
      run.uploaded_start,    std::max<std::uint64_t>(run.plan().part_size, 1),
      run.plan().part_count, std::make_shared<UploadSamplerFlags>()};
  run.sampler.start(std::move(sampler));

  // A placeholder, since a Result needs a value or an error from the start; both sending branches
  // overwrite it and the third returns.
  Result<SentObject> sent = fail(CoreError::state(""));
  if (mode == DirectUploadMode::SinglePut) {
    sent = single_put_path(run);
  } else if (mode == DirectUploadMode::Multipart) {
    sent = upload_multipart(run);
  } else {
    run.sampler.stop_and_join();
    // Called only for its error text, so check_direct_mode must refuse every mode that
    // direct_upload_mode does not recognise.
    auto unsupported = check_direct_mode(run.plan());
    return fail(std::move(unsupported.error()));
  }
  if (!sent) return fail(std::move(sent.error()));
  return complete_sent_object(run, std::move(*sent), mode);
}

}  // namespace lanternwick::transfer

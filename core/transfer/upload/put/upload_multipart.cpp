#include "core/transfer/upload/put/upload_multipart.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/api/upload_layout.h"
#include "core/log/log.h"
#include "core/state/store_time.h"
#include "core/transfer/queue/job_guards.h"
#include "core/transfer/upload/put/upload_control_plane.h"
#include "core/transfer/upload/put/upload_dispatch.h"
#include "core/transfer/upload/put/upload_part_permits.h"
#include "core/transfer/upload/put/upload_part_signer.h"
#include "core/transfer/upload/put/upload_part_worker.h"
#include "core/transfer/queue/worker_set.h"

namespace lanternwick::transfer {
namespace {

using state::PersistedTransferState;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

std::uint64_t whole_millis(std::chrono::nanoseconds d) noexcept {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 1;
}

// The dispatch loop of one multipart upload: signers run ahead filling the URL queue, part workers
// take URLs in order, each with a permit. The loop alone starts tasks and reads their outcomes.
// Every way out ends and joins every signer and worker (the sets do so at the latest when they
// go), so no thread of this upload outlives upload_multipart.
class MultipartDispatch {
 public:
  explicit MultipartDispatch(DirectUploadRun& run)
      : run_(run),
        manager_(run.manager),
        signers_(run.stop),
        workers_(run.stop),
        permits_(static_cast<std::size_t>(std::max<std::uint64_t>(run.workers, 1))) {}

  Result<SentObject> send();

 private:
  // Ends every task and waits for it: signers, then workers.
  void end_tasks() {
    signers_.abort_all();
    workers_.abort_all();
    signers_.join_all();
    workers_.join_all();
  }
  // The abort sequence: the session is kept for the next attempt, which asks the service which
  // parts it holds.
  Result<SentObject> abort(CoreError error) {
    end_tasks();
    run_.sampler.stop_and_join();
    return fail(std::move(error));
  }
  // Any other failure: the tasks are ended and joined all the same; the sampler stays the run's.
  Result<SentObject> fail_plain(CoreError error) {
    end_tasks();
    return fail(std::move(error));
  }
  // The cancel sequence: the session is released.
  Result<SentObject> cancel() {
    end_tasks();
    run_.sampler.stop_and_join();
    release_cancelled_upload(manager_, run_.transfer_id(), run_.request.upload_id, run_.stop);
    if (auto set = manager_.set_state(run_.transfer_id(), PersistedTransferState::Cancelled);
        !set) {
      return fail(std::move(set.error()));
    }
    return fail(CoreError::state(std::string(kTransferCancelled)));
  }
  // A wait ended by the job's token: a cancellation or the manager's shutdown.
  Result<SentObject> stopped() {
    auto control = manager_.control_for(run_.transfer_id());
    if (control && control->cancelled) return cancel();
    return abort(stopped_job_error(manager_, run_.transfer_id()));
  }

  void spawn_signers();
  void take_batch(SignedPartBatch batch);
  // Records a finished worker; its failure is the loop's.
  Result<void> record(WorkerSet<PartUploadOutcome>::Outcome outcome);
  // Records every worker that has already ended, without waiting.
  Result<void> collect_finished();
  // Waits for every running worker and records it. False when the job's token ended the wait.
  Result<bool> drain();
  Result<void> save_confirmed();

  DirectUploadRun& run_;
  const TransferManager& manager_;
  WorkerSet<SignedPartBatch> signers_;
  WorkerSet<PartUploadOutcome> workers_;
  PartPermits permits_;
  std::deque<std::vector<std::uint32_t>> batches_;
  SignedUrlQueue queue_;
  std::uint64_t window_ = 1;
  Clock::SteadyTime checkpoint_{};
};

void MultipartDispatch::spawn_signers() {
  const std::size_t starting = signers_to_start(signers_.running(), window_, batches_.size());
  for (std::size_t i = 0; i < starting; ++i) {
    std::vector<std::uint32_t> batch = std::move(batches_.front());
    batches_.pop_front();
    signers_.spawn([manager = manager_, id = run_.transfer_id(), upload = run_.request.upload_id,
                    batch = std::move(batch)](std::stop_token stop) mutable {
      return sign_part_batch(manager, id, upload, std::move(batch), std::move(stop));
    });
  }
}

void MultipartDispatch::take_batch(SignedPartBatch batch) {
  const std::uint64_t ms = whole_millis(batch.elapsed);
  run_.signing_elapsed_ms = saturating_add(run_.signing_elapsed_ms, ms);
  run_.signed_parts = saturating_add(run_.signed_parts, batch.part_numbers.size());
  const double seconds = std::max(std::chrono::duration<double>(batch.elapsed).count(), 0.001);
  log::debug(
      kTransferLogTarget, "direct upload part URLs signed",
      {{"transfer_id", run_.transfer_id()},
       {"mode", run_.plan().mode},
       {"provider", run_.plan().provider},
       {"batch_parts", batch.part_numbers.size()},
       {"signed_parts", run_.signed_parts},
       {"sign_elapsed_ms", ms},
       {"sign_request_window", window_},
       {"sign_avg_parts_per_sec", static_cast<double>(batch.part_numbers.size()) / seconds}});
  extend_signed_url_queue(queue_, std::move(batch.urls));
}

Result<void> MultipartDispatch::record(WorkerSet<PartUploadOutcome>::Outcome outcome) {
  if (outcome.join_error) {
    return fail(CoreError::state("direct upload worker join: " + *outcome.join_error));
  }
  if (!outcome.result) return fail(std::move(outcome.result.error()));
  PartUploadOutcome& part = *outcome.result;
  run_.part_put_elapsed_ms_total = saturating_add(run_.part_put_elapsed_ms_total, part.elapsed_ms);
  run_.part_crcs.push_back(PartCrc{part.length, part.part_number, part.crc32});
  run_.completed_parts.push_back(api::CompletedUploadPart{part.part_number, std::move(part.etag)});
  return {};
}

Result<void> MultipartDispatch::collect_finished() {
  while (auto outcome = workers_.try_collect()) {
    if (auto recorded = record(std::move(*outcome)); !recorded) return recorded;
  }
  return {};
}

Result<bool> MultipartDispatch::drain() {
  while (workers_.pending() > 0) {
    auto outcome = workers_.wait_any(run_.stop);
    if (!outcome) return false;
    if (auto recorded = record(std::move(*outcome)); !recorded) {
      return fail(std::move(recorded.error()));
    }
  }
  return true;
}

Result<void> MultipartDispatch::save_confirmed() {
  auto saved = manager_.store().save_transfer_progress(
      run_.transfer_id(), run_.confirmed_bytes->load(std::memory_order_relaxed),
      state::format_store_time(
          std::chrono::time_point_cast<std::chrono::nanoseconds>(manager_.clock().wall_now())));
  if (!saved) return fail(std::move(saved.error()));
  return {};
}

Result<SentObject> MultipartDispatch::send() {
  const api::DirectUploadInfo& plan = run_.plan();
  const std::string& id = run_.transfer_id();
  checkpoint_ = manager_.clock().steady_now();

  const std::vector<std::uint32_t> pending =
      collect_part_numbers(run_.completed_set, plan.part_count);
  const std::uint32_t batch = part_batch_size(plan.max_part_batch_size);
  window_ = sign_request_window(run_.workers, batch);
  batches_ = part_batches(pending, batch);
  spawn_signers();

  for (std::size_t next = 0; next < pending.size();) {
    while (queue_.empty()) {
      auto signer = signers_.wait_any(run_.stop);
      if (!signer) {
        if (run_.stop.stop_requested()) return stopped();
        return abort(CoreError::state("direct upload signer returned too few part URLs"));
      }
      if (signer->join_error) {
        return abort(CoreError::state("direct upload signer join: " + *signer->join_error));
      }
      if (!signer->result) return abort(std::move(signer->result.error()));
      take_batch(std::move(*signer->result));
    }
    if (signed_queue_wants_more(queue_.size(), run_.workers)) spawn_signers();

    api::UploadPartUrl entry = std::move(queue_.front());
    queue_.pop_front();
    ++next;
    const std::uint32_t n = entry.part_number;

    // No new part starts while the transfer is paused; the parts in flight end their PUTs and
    // wait in their workers to be sent again. The marks read the control again as they write:
    // the wait for the parts in flight lasts until their workers see the resume, so it outlasts
    // the pause the loop read before it.
    bool met_pause = false;
    for (;;) {
      auto control = manager_.control_for(id);
      if (!control) return fail_plain(std::move(control.error()));
      if (control->cancelled) return cancel();
      if (run_.stop.stop_requested()) return stopped();
      if (!control->paused) break;
      met_pause = true;
      if (const auto& told = manager_.multipart_pause_met()) told(id);
      auto drained = drain();
      if (!drained) return abort(std::move(drained.error()));
      if (!*drained) return stopped();
      if (auto set = manager_.mark_pause_state(id); !set) {
        return fail_plain(std::move(set.error()));
      }
      manager_.clock().sleep_for(run_.stop, manager_.timings().paused_data_poll);
    }
    if (met_pause) {
      if (auto set = manager_.mark_pause_state(id); !set) {
        return fail_plain(std::move(set.error()));
      }
    }

    auto length = api::validate_direct_part_number(run_.request.file_size, plan.part_size,
                                                   plan.part_count, n);
    if (!length) return fail_plain(std::move(length.error()));
    if (auto checked = check_signed_length(entry, *length); !checked) {
      return abort(std::move(checked.error()));
    }
    std::optional<PartPermit> permit = permits_.acquire(run_.stop);
    if (!permit) return stopped();
    auto span = part_span(n, plan.part_size, *length);
    if (!span) return fail_plain(std::move(span.error()));
    // A worker that failed while this loop waited for its permit ends the upload before another
    // part starts. Its permit is free a moment before its outcome is posted, so once a permit was
    // abandoned the loop waits for the outcomes instead of only collecting those already in.
    if (auto collected = collect_finished(); !collected) return abort(std::move(collected.error()));
    if (permits_.abandoned()) {
      auto drained = drain();
      if (!drained) return abort(std::move(drained.error()));
      if (!*drained) return stopped();
    }

    PartWorkerInput input{.manager = manager_,
                          .transfer_id = id,
                          .upload_id = run_.request.upload_id,
                          .content_type = plan.content_type,
                          .source = run_.request.source,
                          .url = std::move(entry.url),
                          .part_number = n,
                          .span = *span,
                          .streams = std::max<std::uint64_t>(run_.workers, 1),
                          .sent_bytes = run_.sent_bytes,
                          .confirmed_bytes = run_.confirmed_bytes,
                          .policy = kPartRetryPolicy,
                          .permit = std::move(*permit)};
    // The worker set keeps copyable callables; the permit inside is move-only.
    auto shared = std::make_shared<PartWorkerInput>(std::move(input));
    workers_.spawn([shared](std::stop_token stop) {
      return upload_part_worker(std::move(*shared), std::move(stop));
    });

    if (auto collected = collect_finished(); !collected) return abort(std::move(collected.error()));
    if (manager_.clock().steady_now() - checkpoint_ >= std::chrono::seconds(1)) {
      if (auto saved = save_confirmed(); !saved) return fail_plain(std::move(saved.error()));
      checkpoint_ = manager_.clock().steady_now();
    }
  }

  auto drained = drain();
  if (!drained) return abort(std::move(drained.error()));
  if (!*drained) return stopped();
  end_tasks();  // every batch has been answered; nothing is left running

  auto completed = final_completed_parts(run_.completed_parts, plan.part_count);
  if (!completed) {
    run_.sampler.stop_and_join();
    return fail(std::move(completed.error()));
  }
  run_.completed_parts = std::move(*completed);
  const std::uint64_t done = run_.confirmed_bytes->load(std::memory_order_relaxed);
  run_.elapsed_ms = run_.millis_since(run_.started_at);
  if (auto saved = save_confirmed(); !saved) return fail(std::move(saved.error()));
  return SentObject{done, {}};
}

}  // namespace

Result<SentObject> upload_multipart(DirectUploadRun& run) {
  MultipartDispatch dispatch(run);
  return dispatch.send();
}

}  // namespace lanternwick::transfer

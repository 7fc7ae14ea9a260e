// TransferManager's retries: one transfer that gave up back into the queue with a fresh plan entry
// and a new job, and the loops over the stored transfers.

#include "core/transfer/transfer_retry.h"

#include <algorithm>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/log/log.h"
#include "core/runtime/on_helper.h"
#include "core/transfer/download/download_job.h"
#include "core/transfer/policy/clock_readings.h"
#include "core/transfer/queue/queued_start.h"
#include "core/transfer/queue/transfer_manager_shared.h"

namespace lanternwick::transfer {

using state::PersistedTransfer;
using state::PersistedTransferState;

namespace {

constexpr std::string_view kR2Backend = "r2";

// The row as the claim leaves it, plus what the retry adds: the "r2" back-fill of an upload whose
// session is known (rows from before the backend was recorded).
PersistedTransfer requeued_row(const PersistedTransfer& transfer, const Clock& clock) {
  PersistedTransfer row = transfer;
  row.state = PersistedTransferState::Queued;
  row.error.reset();
  row.attempts = 0;
  row.last_retry_at.reset();
  row.updated_at = store_time_now(clock);
  if (row.kind == state::TransferKind::Upload && row.remote_id && !row.storage_backend) {
    row.storage_backend = std::string(kR2Backend);
  }
  return row;
}

// The row of a retry that failed: failed with the retry's own reason, so that the page shows why
// and the next retry still reaches it (a row the circuit paused included). A row cancelled or
// completed meanwhile stays so. Never throws.
void end_retry_failed(const TransferManager& manager, const PersistedTransfer& transfer,
                      const CoreError& error) noexcept {
  try {
    (void)manager.set_state(transfer.id, PersistedTransferState::Failed, error.display());
  } catch (...) {
    // The row stays as it is; the next start's recovery marks it if it was queued.
  }
}

// end_retry_failed, and the reason in the row's error history beside the failures before it.
void record_retry_failure(const TransferManager& manager, const PersistedTransfer& transfer,
                          const CoreError& error) noexcept {
  end_retry_failed(manager, transfer, error);
  try {
    state::TransferErrorRecord record;
    record.transfer_id = transfer.id;
    record.occurred_at = store_time_now(manager.clock());
    record.attempt = transfer.attempts == 0 ? 1 : transfer.attempts;
    record.http_status = error.http_status();
    record.error_kind = std::string(error.kind_name());
    record.message = error.display();
    (void)manager.store().record_transfer_error(record);
  } catch (...) {
    // Only the history entry is lost.
  }
}

// Ends when either token is stopped.
class EitherStop {
 public:
  EitherStop(std::stop_token a, std::stop_token b)
      : a_(std::move(a), Stopper{&source_}), b_(std::move(b), Stopper{&source_}) {}
  std::stop_token token() const { return source_.get_token(); }

 private:
  struct Stopper {
    std::stop_source* source;
    void operator()() const noexcept { source->request_stop(); }
  };
  std::stop_source source_;
  std::stop_callback<Stopper> a_;
  std::stop_callback<Stopper> b_;
};

}  // namespace

// A retry run on its way through its three stages: checked (steps 1-6), claimed (step 7), started
// (steps 8-10).
struct RetryRun {
  // A transfer of the run that passed its checks.
  struct Pending {
    std::size_t index = 0;  // its place in the run
    QueueSlotPermit slot;
    JobLease place;
    std::optional<api::DownloadManifestFile> entry;
    // The control the claim's fresh one replaced, once that is installed.
    TransferControl previous;
    bool installed = false;
  };
  // A transfer the checks refused while the retry held its place: kept until record_refusals.
  struct Refused {
    std::size_t index = 0;
    JobLease place;
  };

  // retry_all's runs: a failed retry writes its reason to the row (a single retry answers it).
  bool record_failures = false;
  std::vector<const PersistedTransfer*> transfers;  // the run, in order
  std::vector<Refused> refused;
  std::vector<Result<bool>> outcomes;               // one per transfer
  std::vector<Pending> pending;
  std::vector<PersistedTransfer> rows;  // the requeued rows of `pending`, side by side
  Result<std::vector<Result<bool>>> claimed = std::vector<Result<bool>>{};
};

Result<bool> TransferManager::retry_transfer(const PersistedTransfer& transfer) const {
  return retry_transfer(transfer, RetryHooks{});
}

Result<bool> TransferManager::retry_transfer(const PersistedTransfer& transfer,
                                             const RetryHooks& hooks) const {
  RetryPlans own_plans;
  RetryHooks run_hooks = hooks;
  if (run_hooks.plans == nullptr) run_hooks.plans = &own_plans;
  const PersistedTransfer* one = &transfer;
  return std::move(retry_run(std::span(&one, 1), run_hooks).front());
}

std::vector<Result<bool>> TransferManager::retry_run(
    std::span<const PersistedTransfer* const> transfers, const RetryHooks& hooks) const {
  RetryRun run = check_retry_run(transfers, hooks);
  claim_retry_run(run);
  start_retry_run(run, hooks);
  return std::move(run.outcomes);
}

RetryRun TransferManager::check_retry_run(std::span<const PersistedTransfer* const> transfers,
                                          const RetryHooks& hooks) const {
  RetryRun run;
  run.transfers.assign(transfers.begin(), transfers.end());
  run.outcomes.assign(transfers.size(), Result<bool>(false));
  std::vector<Result<bool>>& outcomes = run.outcomes;
  std::vector<RetryRun::Pending>& pending = run.pending;
  std::vector<PersistedTransfer>& rows = run.rows;
  pending.reserve(transfers.size());
  rows.reserve(transfers.size());
  // The claim alone cannot tell a job that is still alive: a row paused by the circuit passes it
  // while its job waits in the circuit guard, and a failed row passes it while its job is still
  // removing its files. A second job would write the same part file or send the same file twice,
  // so a transfer with a live job is left to it. The retry holds the transfer's place in the
  // registry from here until the new job has entered it, so racing retries see it live as well.
  // The run's places are taken in one hold of the registry's lock: one hold per transfer took
  // turns on it with the helper starting the run before, thousands of times.
  std::vector<std::string_view> ids;
  ids.reserve(transfers.size());
  for (const PersistedTransfer* transfer : transfers) ids.push_back(transfer->id);
  std::vector<JobLease> places = shared_->jobs.enter_each_if_idle(ids);

  for (std::size_t i = 0; i < transfers.size(); ++i) {
    const PersistedTransfer& transfer = *transfers[i];
    PersistedTransfer row = requeued_row(transfer, clock());

    // The place stays held until the refusal is written (retry_all), so that no other retry
    // requeues the row meanwhile.
    const auto refuse = [&](CoreError error, JobLease& place) {
      outcomes[i] = fail(std::move(error));
      if (place) run.refused.push_back({i, std::move(place)});
    };
    auto slots = reserve_queue_slots(1);
    if (!slots) {
      refuse(std::move(slots.error()), places[i]);
      continue;
    }
    RetryRun::Pending retry{i, std::move(slots->front()), std::move(places[i]), std::nullopt,
                            TransferControl{}, false};
    if (!retry.place) continue;

    if (transfer.kind == state::TransferKind::Download) {
      if (!transfer.remote_id) {
        refuse(CoreError::state(std::string(kRetryWithoutDownloadId)), retry.place);
        continue;
      }
      const JobLease& place = retry.place;
      auto found = hooks.plans->entry(
          *transfer.remote_id,
          [&] {
            // A cancellation of the transfer meanwhile ends the request too.
            EitherStop stop(hooks.stop, place.job().stop_token());
            return api().download_manifest(*transfer.remote_id, stop.token());
          },
          [&] { return place.job().stop_requested(); }, transfer.media_id, transfer.file_name,
          transfer.total_bytes);
      if (!found) {
        refuse(std::move(found.error()), retry.place);
        continue;
      }
      row.media_id = found->media_id;
      retry.entry = std::move(*found);
    }
    row.updated_at = store_time_now(clock());
    rows.push_back(std::move(row));
    pending.push_back(std::move(retry));
  }
  return run;
}

namespace {

// retry_all's bookkeeping of the transfers a run's checks refused: each row holds the retry's own
// reason; then their places go.
void record_refusals(const TransferManager& manager, RetryRun& run) {
  run.record_failures = true;
  for (RetryRun::Refused& refused : run.refused) {
    record_retry_failure(manager, *run.transfers[refused.index],
                         run.outcomes[refused.index].error());
  }
  run.refused.clear();
}

}  // namespace

void TransferManager::claim_retry_run(RetryRun& run) const {
  if (run.pending.empty()) return;
  // Each row's fresh control before the claim makes it queued again: a pause or a cancellation
  // from then on lands on the control its new job reads, and the start never replaces it.
  for (RetryRun::Pending& retry : run.pending) {
    auto installed = install_control(*this, run.transfers[retry.index]->id, TransferControl{});
    if (!installed) {
      run.claimed = fail(std::move(installed.error()));  // the start withdraws the others
      return;
    }
    retry.previous = std::move(*installed);
    retry.installed = true;
  }
  // Every claim and save of the run in one transaction: two commits per transfer made a retry of
  // thousands take seconds.
  run.claimed = store().claim_transfer_retries(run.rows);
}

void TransferManager::start_retry_run(RetryRun& run, const RetryHooks& hooks) const {
  const auto& claimed = run.claimed;
  const auto claim_error = [&](std::size_t k) -> std::optional<CoreError> {
    if (!claimed) return claimed.error();
    if (!(*claimed)[k]) return (*claimed)[k].error();
    return std::nullopt;
  };
  // Not queued again after all: its fresh control gives way to what it replaced, and a failed
  // claim is written to the row while the retry still holds the transfer's place.
  const auto not_claimed = [&](std::size_t k) {
    RetryRun::Pending& retry = run.pending[k];
    const PersistedTransfer& transfer = *run.transfers[retry.index];
    Result<bool>& outcome = run.outcomes[retry.index];
    if (retry.installed) withdraw_control(*this, transfer.id, TransferControl{}, retry.previous);
    if (auto error = claim_error(k)) {
      if (run.record_failures) record_retry_failure(*this, transfer, *error);
      outcome = fail(std::move(*error));
    }
    retry = RetryRun::Pending{};  // its slot and place back at once
  };

  std::size_t k = 0;
  try {
    for (; k < run.pending.size(); ++k) {
      RetryRun::Pending& retry = run.pending[k];
      const PersistedTransfer& transfer = *run.transfers[retry.index];
      Result<bool>& outcome = run.outcomes[retry.index];
      if (claim_error(k) || !*(*claimed)[k]) {
        not_claimed(k);
        continue;
      }

      // A cancellation since the retry took its place woke that place; if its cancelled control
      // came before the fresh one installed for the claim, that one undid it: it is put back.
      if (retry.place.job().stop_requested() && !is_shut_down()) {
        TransferControl cancelled;
        cancelled.cancelled = true;
        (void)set_control(transfer.id, cancelled);
      }
      auto start = may_start_job(*this, transfer.id);
      if (!start) {
        // Back to what it was (failed, or paused by the circuit), with the reason it stayed so.
        PersistedTransfer restored = transfer;
        restored.error = start.error().display();
        restored.updated_at = store_time_now(clock());
        if (auto saved = store().save_transfer(restored); !saved) {
          outcome = fail(std::move(saved.error()));
        } else {
          outcome = fail(std::move(start.error()));
        }
        retry = RetryRun::Pending{};
        continue;
      }

      if (*start && transfer.kind == state::TransferKind::Download) {
        DownloadJob job{transfer.id,           *transfer.remote_id,
                        retry.entry->media_id, std::move(*retry.entry),
                        transfer.local_path,   transfer.total_bytes};
        if (hooks.start_download) {
          hooks.start_download(*this, std::move(job), std::move(retry.slot));
        } else {
          spawn_download_job(*this, std::move(job), std::move(retry.slot));
        }
      } else if (*start) {
        PersistedTransfer& row = run.rows[k];
        auto folder = resolve_destination_folder(row.folder_path, row.job_id, store());
        if (hooks.start_upload) {
          hooks.start_upload(*this, std::move(row), std::move(folder), std::move(retry.slot));
        } else {
          spawn_upload_job(std::move(row), std::move(folder), std::move(retry.slot));
        }
      }
      // A cancellation that came after the check above may have reached the place before the
      // new job entered the registry: cancel again so that the job ends through its cancellation
      // path.
      if (*start && retry.place.job().stop_requested() && !is_shut_down()) {
        TransferControl cancelled;
        cancelled.cancelled = true;
        (void)set_control(transfer.id, cancelled);
        signal_cancel(transfer.id);
      }
      // The new job is in the registry now (or already done); the retry's place goes.
      retry.place = JobLease();
      outcome = true;
    }
  } catch (...) {
    // The claimed rows not yet handed to a job would wait queued for one until the next start.
    const CoreError error = panic_error(std::current_exception());
    for (; k < run.pending.size(); ++k) {
      RetryRun::Pending& retry = run.pending[k];
      if (!retry.place) continue;  // done with before the throw
      if (claim_error(k) || !*(*claimed)[k]) {
        not_claimed(k);
        continue;
      }
      const PersistedTransfer& transfer = *run.transfers[retry.index];
      if (run.record_failures) {
        record_retry_failure(*this, transfer, error);
      } else {
        end_retry_failed(*this, transfer, error);
      }
      run.outcomes[retry.index] = fail(error);
    }
  }
  // The places and slots of what did not start are back by now; the outcomes stay.
  run.pending.clear();
  run.rows.clear();
}

Result<std::size_t> TransferManager::retry_all(
    const std::function<bool(const PersistedTransfer&)>& keep) const {
  return retry_all(keep, RetryHooks{});
}

Result<std::size_t> TransferManager::retry_all(
    const std::function<bool(const PersistedTransfer&)>& keep, const RetryHooks& hooks) const {
  auto transfers = store().list_transfers();
  if (!transfers) return std::unexpected(std::move(transfers.error()));
  return retry_listed(*transfers, keep, hooks);
}

Result<std::size_t> TransferManager::retry_listed(
    std::span<const PersistedTransfer> listed,
    const std::function<bool(const PersistedTransfer&)>& keep, const RetryHooks& hooks) const {
  std::size_t requeued = 0;
  std::optional<CoreError> first_error;
  // One plan per download batch for the whole run: its files would otherwise each ask for it.
  std::optional<RetryPlans> run_plans;
  RetryHooks run_hooks = hooks;
  if (run_hooks.plans == nullptr) run_hooks.plans = &run_plans.emplace();

  const auto tally = [&](RetryRun& run) {
    for (std::size_t i = 0; i < run.transfers.size(); ++i) {
      Result<bool>& outcome = run.outcomes[i];
      if (!outcome) {
        log::warn(kTransferLogTarget, "retry_all: requeue failed",
                  {{"transfer_id", run.transfers[i]->id}, {"error", outcome.error().display()}});
        if (!first_error) first_error = std::move(outcome.error());
        continue;
      }
      if (*outcome) ++requeued;
    }
  };

  std::vector<const PersistedTransfer*> kept;
  for (const PersistedTransfer& transfer : listed) {
    if (keep(transfer)) kept.push_back(&transfer);
  }
  std::vector<std::span<const PersistedTransfer* const>> runs;
  for (std::size_t first = 0, length = 0; first < kept.size(); first += length) {
    length = std::min(
        {length == 0 ? kFirstRetryRun : length * 3 / 2, kRetryRunRows, kept.size() - first});
    runs.push_back(std::span(kept).subspan(first, length));
  }

  // Runs go in order through three stages: a helper checks run k+1 while the caller claims run k
  // and another helper starts the jobs of run k-1. The claims, the longest stage, stay on the
  // caller's thread and follow one another with no hand-over between them. A run is claimed only
  // once it is checked and the run before it is claimed, and starts only once it is claimed and
  // the run before it has started.
  std::shared_ptr<RetryRun> starting;  // the run the starting helper has
  std::future<void> checked;
  std::future<void> started;
  const auto settle = [&] {
    if (!starting) return;
    if (started.valid()) started.get();
    tally(*starting);
    starting.reset();
  };
  // The helpers are waited for on every way out; an exception already on its way goes first.
  struct Join {
    std::future<void>& checked;
    std::future<void>& started;
    ~Join() {
      if (checked.valid()) checked.wait();
      if (started.valid()) started.wait();
    }
  } join{checked, started};

  std::shared_ptr<RetryRun> next;
  if (!runs.empty()) {
    next = std::make_shared<RetryRun>(check_retry_run(runs.front(), run_hooks));
    record_refusals(*this, *next);
  }
  for (std::size_t k = 0; k < runs.size(); ++k) {
    std::shared_ptr<RetryRun> run = std::move(next);
    if (k + 1 < runs.size()) {
      next = std::make_shared<RetryRun>();
      checked = on_helper([this, ahead = next, transfers = runs[k + 1], &run_hooks] {
        *ahead = check_retry_run(transfers, run_hooks);
        record_refusals(*this, *ahead);
      });
    }
    claim_retry_run(*run);
    settle();
    starting = run;
    started = on_helper([this, run, &run_hooks] { start_retry_run(*run, run_hooks); });
    if (checked.valid()) checked.get();
  }
  // Every run is checked: the plans (thousands of signed URLs) go while the last run starts.
  run_plans.reset();
  settle();
  if (requeued > 0) return requeued;
  if (first_error) return std::unexpected(std::move(*first_error));
  return std::size_t{0};
}

Result<std::size_t> TransferManager::retry_matching(
    const std::function<bool(const state::PersistedTransfer&)>& keep) const {
  return retry_matching(keep, RetryHooks{});
}

Result<std::size_t> TransferManager::retry_matching(
    const std::function<bool(const state::PersistedTransfer&)>& keep,
    const RetryHooks& hooks) const {
  // A non-candidate must not reach retry_transfer: a download would ask the service for a fresh
  // plan before the store's claim turned it away.
  return retry_all(
      [&keep](const state::PersistedTransfer& transfer) {
        return is_retry_candidate(transfer) && keep(transfer);
      },
      hooks);
}

Result<std::size_t> TransferManager::retry_matching(
    std::span<const state::PersistedTransfer> listed,
    const std::function<bool(const state::PersistedTransfer&)>& keep,
    const RetryHooks& hooks) const {
  return retry_listed(
      listed,
      [&keep](const state::PersistedTransfer& transfer) {
        return is_retry_candidate(transfer) && keep(transfer);
      },
      hooks);
}

}  // namespace lanternwick::transfer

#include "core/transfer/transfer_retry.h"

#include <chrono>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "core/log/log.h"
#include "core/state/store_time.h"
#include "core/text/ascii.h"
#include "core/text/utf8.h"
#include "core/transfer/download_job.h"
#include "core/transfer/transfer_manager_shared.h"
#include "core/transfer/upload_numeric.h"

namespace lanternwick::transfer {

using state::PersistedTransfer;
using state::PersistedTransferState;

namespace {

constexpr std::string_view kCircuitOpenError = "circuit open";
constexpr std::string_view kR2Backend = "r2";

std::string now_text(const Clock& clock) {
  return state::format_store_time(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(clock.wall_now()));
}

// The row as the claim leaves it, plus what the retry adds: the "r2" back-fill of an upload whose
// session is known (rows from before the backend was recorded).
PersistedTransfer requeued_row(const PersistedTransfer& transfer, const Clock& clock) {
  PersistedTransfer row = transfer;
  row.state = PersistedTransferState::Queued;
  row.error.reset();
  row.attempts = 0;
  row.last_retry_at.reset();
  row.updated_at = now_text(clock);
  if (row.kind == state::TransferKind::Upload && row.remote_id && !row.storage_backend) {
    row.storage_backend = std::string(kR2Backend);
  }
  return row;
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

bool is_retry_candidate(const PersistedTransfer& transfer) {
  if (transfer.state == PersistedTransferState::Failed) return true;
  return transfer.state == PersistedTransferState::Paused && transfer.error &&
         text::ascii_iequals(*transfer.error, kCircuitOpenError);
}

Result<api::DownloadManifestFile> find_legacy_manifest_entry(
    std::span<const api::DownloadManifestFile> files, const std::optional<std::string>& media_id,
    std::string_view file_name, std::uint64_t expected_bytes) {
  const std::string_view trimmed = media_id ? text::trim_white_space(*media_id) : "";
  if (!trimmed.empty()) {
    const std::string id(trimmed);
    for (const auto& file : files) {
      if (file.media_id != id) continue;
      auto size = parse_numeric_string(file.size_bytes);
      if (!size) return std::unexpected(std::move(size.error()));
      if (*size != expected_bytes) {
        return std::unexpected(CoreError::state("download size changed from " +
                                                std::to_string(expected_bytes) + " to " +
                                                std::to_string(*size) + " for media id " + id));
      }
      return file;
    }
    return std::unexpected(CoreError::state("download manifest entry missing for media id " + id));
  }

  std::vector<const api::DownloadManifestFile*> matches;
  for (const auto& file : files) {
    if (file.file_name != file_name) continue;
    auto size = parse_numeric_string(file.size_bytes);
    if (!size) return std::unexpected(std::move(size.error()));
    if (*size == expected_bytes) matches.push_back(&file);
  }
  if (matches.size() == 1) return *matches.front();
  const std::string name(file_name);
  if (matches.empty()) {
    return std::unexpected(
        CoreError::state("download manifest entry missing for legacy transfer '" + name + "' (" +
                         std::to_string(expected_bytes) + " bytes)"));
  }
  return std::unexpected(CoreError::state("legacy download transfer '" + name +
                                          "' is ambiguous; queue it again to restore its media "
                                          "identity"));
}

Result<api::DownloadManifestFile> RetryPlans::entry(std::string_view download_id,
                                                    const Fetch& fetch,
                                                    const std::function<bool()>& cancelled,
                                                    const std::optional<std::string>& media_id,
                                                    std::string_view file_name,
                                                    std::uint64_t expected_bytes) {
  auto kept = plans_.find(std::string(download_id));
  if (kept == plans_.end()) {
    ++requests_;
    Plan plan{fetch(), {}};
    if (!plan.answer && cancelled()) return std::unexpected(std::move(plan.answer.error()));
    if (plan.answer) {
      const auto& files = plan.answer->files;
      plan.first_by_media_id.reserve(files.size());
      for (std::size_t i = 0; i < files.size(); ++i) {
        plan.first_by_media_id.try_emplace(files[i].media_id, i);
      }
    }
    kept = plans_.emplace(std::string(download_id), std::move(plan)).first;
  }
  const Plan& plan = kept->second;
  if (!plan.answer) return std::unexpected(plan.answer.error());

  const std::span<const api::DownloadManifestFile> files = plan.answer->files;
  const std::string_view trimmed = media_id ? text::trim_white_space(*media_id) : "";
  if (trimmed.empty()) {
    return find_legacy_manifest_entry(files, media_id, file_name, expected_bytes);
  }
  // The first file with the id is the only one the search would look at.
  const auto first = plan.first_by_media_id.find(std::string(trimmed));
  const auto candidates =
      first == plan.first_by_media_id.end() ? files.first(0) : files.subspan(first->second, 1);
  return find_legacy_manifest_entry(candidates, media_id, file_name, expected_bytes);
}

std::optional<std::string> resolve_destination_folder(const std::optional<std::string>& folder,
                                                      const std::optional<std::string>& job_id,
                                                      state::TransferStore& store) {
  if (folder) return folder;
  if (!job_id) return std::nullopt;
  auto job = store.load_transfer_job(*job_id);
  if (!job || !*job) return std::nullopt;
  return (*job)->folder_path;
}

Result<bool> TransferManager::retry_transfer(const PersistedTransfer& transfer) const {
  return retry_transfer(transfer, RetryHooks{});
}

Result<bool> TransferManager::retry_transfer(const PersistedTransfer& transfer,
                                             const RetryHooks& hooks) const {
  RetryPlans own_plans;
  RetryPlans& plans = hooks.plans != nullptr ? *hooks.plans : own_plans;
  PersistedTransfer row = requeued_row(transfer, clock());
  const bool download = transfer.kind == state::TransferKind::Download;

  auto slots = reserve_queue_slots(1);
  if (!slots) return std::unexpected(std::move(slots.error()));
  QueueSlotPermit slot = std::move(slots->front());

  // The claim alone cannot tell a job that is still alive: a row paused by the circuit passes it
  // while its job waits in the circuit guard, and a failed row passes it while its job is still
  // removing its files. A second job would write the same part file or send the same file twice,
  // so a transfer with a live job is left to it. The retry holds the transfer's place in the
  // registry from here until the new job has entered it, so racing retries see it live as well.
  JobLease place = shared_->jobs.enter_if_idle(transfer.id);
  if (!place) return false;

  std::optional<api::DownloadManifestFile> entry;
  if (download) {
    if (!transfer.remote_id) {
      return std::unexpected(CoreError::state(std::string(kRetryWithoutDownloadId)));
    }
    // A cancellation of the transfer meanwhile ends the request too.
    EitherStop stop(hooks.stop, place.job().stop_token());
    auto found = plans.entry(
        *transfer.remote_id,
        [&] { return api().download_manifest(*transfer.remote_id, stop.token()); },
        [&] { return place.job().stop_requested(); }, transfer.media_id, transfer.file_name,
        transfer.total_bytes);
    if (!found) return std::unexpected(std::move(found.error()));
    row.media_id = found->media_id;
    entry = std::move(*found);
  }

  auto claimed = store().claim_transfer_retry(transfer.id);
  if (!claimed) return std::unexpected(std::move(claimed.error()));
  if (!*claimed) return false;

  row.updated_at = now_text(clock());
  if (auto saved = store().save_transfer(row); !saved) {
    return std::unexpected(std::move(saved.error()));
  }

  if (auto control = set_control(transfer.id, TransferControl{}); !control) {
    // Back to what it was (failed, or paused by the circuit), with the reason it stayed so.
    PersistedTransfer restored = transfer;
    restored.error = control.error().display();
    restored.updated_at = now_text(clock());
    if (auto saved = store().save_transfer(restored); !saved) {
      return std::unexpected(std::move(saved.error()));
    }
    return std::unexpected(std::move(control.error()));
  }

  if (download) {
    DownloadJob job{transfer.id,       *transfer.remote_id, entry->media_id,
                    std::move(*entry), transfer.local_path, transfer.total_bytes};
    if (hooks.start_download) {
      hooks.start_download(*this, std::move(job), std::move(slot));
    } else {
      spawn_download_job(*this, std::move(job), std::move(slot));
    }
  } else {
    auto folder = resolve_destination_folder(row.folder_path, row.job_id, store());
    if (hooks.start_upload) {
      hooks.start_upload(*this, std::move(row), std::move(folder), std::move(slot));
    } else {
      spawn_upload_job(std::move(row), std::move(folder), std::move(slot));
    }
  }
  // A cancellation since the retry took its place woke that place; if its cancelled control came
  // before the fresh one above, the fresh one undid it, and the new job may have entered the
  // registry after the wake-up. Cancel again so the new job ends through its cancellation path.
  if (place.job().stop_requested() && !is_shut_down()) {
    TransferControl cancelled;
    cancelled.cancelled = true;
    (void)set_control(transfer.id, cancelled);
    signal_cancel(transfer.id);
  }
  // The new job is in the registry now (or already done); the retry's place goes.
  return true;
}

Result<std::size_t> TransferManager::retry_all(
    const std::function<bool(const PersistedTransfer&)>& keep) const {
  return retry_all(keep, RetryHooks{});
}

Result<std::size_t> TransferManager::retry_all(
    const std::function<bool(const PersistedTransfer&)>& keep, const RetryHooks& hooks) const {
  auto transfers = store().list_transfers();
  if (!transfers) return std::unexpected(std::move(transfers.error()));
  std::size_t requeued = 0;
  std::optional<CoreError> first_error;
  // One plan per download batch for the whole run: its files would otherwise each ask for it.
  RetryPlans run_plans;
  RetryHooks run_hooks = hooks;
  if (run_hooks.plans == nullptr) run_hooks.plans = &run_plans;
  for (const PersistedTransfer& transfer : *transfers) {
    if (!keep(transfer)) continue;
    auto retried = retry_transfer(transfer, run_hooks);
    if (!retried) {
      log::warn(kTransferLogTarget, "retry_all: requeue failed",
                {{"transfer_id", transfer.id}, {"error", retried.error().display()}});
      if (!first_error) first_error = std::move(retried.error());
      continue;
    }
    if (*retried) ++requeued;
  }
  if (requeued > 0) return requeued;
  if (first_error) return std::unexpected(std::move(*first_error));
  return std::size_t{0};
}

}  // namespace lanternwick::transfer

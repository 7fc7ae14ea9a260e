#include "core/transfer/download/download_renewal.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "core/log/log.h"
#include "core/transfer/policy/retry_policy.h"
#include "core/transfer/queue/job_guards.h"
#include "core/transfer/queue/renewal_cache.h"
#include "core/transfer/queue/transfer_manager_shared.h"
#include "core/url/policy.h"

namespace lanternwick::transfer {

namespace {

// Consecutive refusals without stored progress after which renewing is given up.
constexpr std::uint8_t kMaxStalledRefusals = 2;
// From this renewal on, every renewal waits the longest pause.
constexpr std::uint32_t kLongestRenewalPauseAt = 10;

bool coin_flip() {
  thread_local std::minstd_rand generator{std::random_device{}()};
  return (generator() & 1U) != 0;
}

// The stored progress of the transfer; `fallback` when its row is gone.
Result<std::uint64_t> stored_bytes(const TransferManager& manager, std::string_view transfer_id,
                                   std::uint64_t fallback) {
  auto row = manager.store().load_transfer(transfer_id);
  if (!row) return fail(std::move(row.error()));
  return row->has_value() ? (*row)->transferred_bytes : fallback;
}

// One renewal: this file's entry from the download's fresh plan, renewing the plan
// when the slot holds none that is fresh. The slot stays locked across the request.
Result<api::DownloadManifestFile> renewed_entry(
    const TransferManager& manager, std::string_view transfer_id, std::string_view download_id,
    std::string_view media_id, std::uint64_t expected_bytes, const std::stop_token& stop) {
  auto slot = manager.renewal_cache().slot_for(download_id);
  if (!slot) return fail(std::move(slot.error()));
  auto held = (*slot)->lock.lock(stop);
  if (!held) return fail(stopped_job_error(manager, transfer_id));

  auto& cached = (*slot)->manifest;
  if (!cached || !cached->fresh_at(manager.clock().steady_now())) {
    auto reply = renew_or_cancel_select(manager, transfer_id, download_id, stop);
    if (!reply) return fail(std::move(reply.error()));
    auto renewed = make_renewed_manifest(reply->manifest.files, manager.clock().steady_now());
    if (!renewed) return fail(std::move(renewed.error()));
    cached = std::move(*renewed);
  }
  auto entry = find_manifest_entry(cached->files_by_media_id, media_id, expected_bytes);
  if (!entry) return entry;
  if (auto valid = url::validate_transfer_url(entry->url); !valid) {
    return fail(std::move(valid.error()));
  }
  return entry;
}

// The renewal request's outcome, handed from the helper thread to the waiting job.
struct PendingRenewal {
  std::mutex mutex;
  std::condition_variable_any ready;
  std::optional<Result<api::RenewDownloadResponse>> outcome;  // guarded by mutex
};

}  // namespace

bool is_signed_url_refusal(const CoreError& error) noexcept {
  if (error.is(ErrorKind::Unauthorized) || error.is(ErrorKind::Forbidden)) return true;
  return error.is(ErrorKind::Server) && (error.status() == 401 || error.status() == 403);
}

Result<api::RenewDownloadResponse> renew_or_cancel_select(const TransferManager& manager,
                                                          std::string_view transfer_id,
                                                          std::string_view download_id,
                                                          std::stop_token stop) {
  const auto& timings = manager.timings();
  const auto deadline = manager.clock().steady_now() + timings.renewal_timeout;
  auto pending = std::make_shared<PendingRenewal>();
  // Leaving this function by any road abandons the request (its stop token) and joins the thread.
  std::jthread request(
      [api = manager.api(), id = std::string(download_id), pending](std::stop_token abandon) {
        std::optional<Result<api::RenewDownloadResponse>> outcome;
        try {
          outcome = api.renew_download(id, abandon);
        } catch (const std::exception& e) {
          outcome = fail(CoreError::unknown(std::string("download renewal failed: ") + e.what()));
        } catch (...) {
          outcome = fail(CoreError::unknown("download renewal failed"));
        }
        {
          std::lock_guard lock(pending->mutex);
          pending->outcome = std::move(outcome);
        }
        pending->ready.notify_all();
      });

  // One tick: the deadline, then the control. Empty while the race goes on.
  auto tick = [&]() -> std::optional<CoreError> {
    if (manager.clock().steady_now() >= deadline) {
      return CoreError::network(std::string(kRenewalTimedOut));
    }
    if (auto checked = manager.check_cancelled(transfer_id); !checked) {
      return std::move(checked.error());
    }
    return std::nullopt;
  };

  std::unique_lock lock(pending->mutex);
  for (;;) {
    const auto tick_at = std::chrono::steady_clock::now() + timings.control_plane_poll;
    pending->ready.wait_until(lock, stop, tick_at, [&] { return pending->outcome.has_value(); });
    if (stop.stop_requested() && !pending->outcome) break;
    const bool tick_due = std::chrono::steady_clock::now() >= tick_at;
    if (pending->outcome && !(tick_due && coin_flip())) return std::move(*pending->outcome);
    if (!tick_due) continue;  // a spurious wake
    lock.unlock();
    if (auto ended = tick()) return fail(std::move(*ended));
    lock.lock();
  }
  lock.unlock();
  return fail(stopped_job_error(manager, transfer_id));
}

Result<void> download_with_renewal(api::DownloadManifestFile entry, const TransferManager& manager,
                                   std::string_view transfer_id, std::string_view download_id,
                                   std::string_view media_id, std::uint64_t expected_bytes,
                                   const DownloadAttemptStep& attempt, std::stop_token stop) {
  std::uint32_t renewals = 0;
  auto first = stored_bytes(manager, transfer_id, 0);
  if (!first) return fail(std::move(first.error()));
  std::uint64_t best_bytes = *first;
  std::uint8_t stalled = 0;

  for (;;) {
    const auto resumes_before = manager.resume_count(transfer_id);
    auto outcome = attempt(entry);
    if (outcome) return outcome;
    CoreError refusal = std::move(outcome.error());
    // A pause longer than the server keeps an idle connection ends the attempt once it is
    // resumed: reconnecting then is the pause's doing, not a failed attempt. Each such reconnect
    // needs a resume of its own, so the user's pauses bound them.
    if (retry_class(refusal) == RetryClass::Retryable && resumes_before &&
        manager.resume_count(transfer_id).value_or(*resumes_before) != *resumes_before) {
      log::info(kTransferLogTarget, "reconnecting after a resume",
                {{"transfer_id", transfer_id}, {"error", refusal.display()}});
      continue;
    }
    if (!is_signed_url_refusal(refusal)) return fail(std::move(refusal));

    auto current = stored_bytes(manager, transfer_id, best_bytes);
    if (!current) return fail(std::move(current.error()));
    if (*current <= best_bytes) {
      if (stalled < 255) ++stalled;
      if (stalled >= kMaxStalledRefusals) return fail(std::move(refusal));
    } else {
      stalled = 0;
      best_bytes = *current;
    }
    if (renewals >= kMaxRenewalsPerAttempt) return fail(std::move(refusal));
    ++renewals;
    log::warn(kTransferLogTarget, kDownloadUrlExpired,
              {{"transfer_id", transfer_id},
               {"download_id", download_id},
               {"renewals", renewals},
               {"bytes_transferred", *current}});

    const auto pause =
        manager.timings().renewal_backoff_step * std::min(renewals, kLongestRenewalPauseAt);
    if (!manager.clock().sleep_for(stop, pause)) {
      return fail(stopped_job_error(manager, transfer_id));
    }
    auto renewed = renewed_entry(manager, transfer_id, download_id, media_id, expected_bytes, stop);
    if (!renewed) return fail(std::move(renewed.error()));
    entry = std::move(*renewed);
  }
}

}  // namespace lanternwick::transfer

/*
 * Hands out queue slots and reads or replaces the settings shared by every handle of the manager.
 * Changes go through update_settings, which normalises them, passes the concurrency limits to the
 * gates and then stores the result; the bandwidth getters read that stored copy.
 */
#include "core/transfer/queue/transfer_manager.h"

#include "core/transfer/queue/transfer_manager_shared.h"

namespace lanternwick::transfer {

Result<std::vector<QueueSlotPermit>> TransferManager::reserve_queue_slots(
    std::size_t count) const {
  return shared_->queue_slots.reserve(count);
}

// Only a reading: other callers may take slots before it is used, so reserve_queue_slots has the
// last word.
std::uint32_t TransferManager::queue_slots_available() const noexcept {
  return shared_->queue_slots.available();
}

TransferSettings TransferManager::settings() const {
  auto lock = shared_->settings_mutex.lock();
  // A poisoned lock yields the defaults, which carry no bandwidth limits, and not the values last
  // applied.
  if (!lock) return default_settings(shared_->tuning);
  return shared_->settings;
}

TransferSettings TransferManager::update_settings(const TransferSettings& requested) const {
  const TransferSettings applied = normalize_settings(requested, shared_->tuning);
  // One lock at a time, in this order; the gates and limiters take the new values even when the
  // settings lock is poisoned.
  shared_->download_gate.set_limit(applied.max_concurrent_downloads);
  shared_->upload_gate.set_limit(applied.max_concurrent_uploads);
  shared_->download_limiter.reset();
  shared_->upload_limiter.reset();
  if (auto lock = shared_->settings_mutex.lock()) shared_->settings = applied;
  return applied;
}

// Answers only when both directions share one limit: 500 and 500 give 500, but 500 and 800, or 500
// and none, give nothing. An absent result therefore does not mean unlimited.
std::optional<std::uint64_t> TransferManager::bandwidth_limit() const {
  const TransferSettings s = settings();
  if (s.download_bandwidth_limit_bps && s.upload_bandwidth_limit_bps &&
      *s.download_bandwidth_limit_bps == *s.upload_bandwidth_limit_bps) {
    return s.download_bandwidth_limit_bps;
  }
  return std::nullopt;
}

// Keeps the concurrency limits as they are; a limit of 0 is normalised to no limit.
void TransferManager::set_bandwidth_limit(std::optional<std::uint64_t> limit_bps) const {
  TransferSettings s = settings();
  s.download_bandwidth_limit_bps = limit_bps;
  s.upload_bandwidth_limit_bps = limit_bps;
  update_settings(s);
}

std::optional<std::uint64_t> TransferManager::download_bandwidth_limit() const {
  return settings().download_bandwidth_limit_bps;
}

std::optional<std::uint64_t> TransferManager::upload_bandwidth_limit() const {
  return settings().upload_bandwidth_limit_bps;
}

Result<std::chrono::seconds> TransferManager::chunk_timeout(std::string_view transfer_id) const {
  auto control = control_for(transfer_id);
  if (!control) return fail(std::move(control.error()));
  // The transfer's own limit wins over the download-wide one.
  const auto limit = control->bandwidth_limit_bps ? control->bandwidth_limit_bps
                                                  : download_bandwidth_limit();
  return chunk_timeout_for_limit(limit);
}

}  // namespace lanternwick::transfer

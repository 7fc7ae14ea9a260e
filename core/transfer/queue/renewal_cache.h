#pragma once
// RenewalCache: the signed-URL renewals of every download, shared by all jobs of a manager.
//
// The signed URLs of one download (one download id, many files) expire together, so its jobs meet
// the refusal at about the same time. Each download id has one RenewalSlot: the first job to lock
// it asks the service for a fresh plan and stores it; the others, queued on the same lock, find
// that plan and take their own files' entries from it for as long as it is fresh (valid_for).
//
// Locks: the map's mutex is held only for one lookup, prune and insertion, never across a wait.
// A slot's lock is held across the renewal request (so at most one renewal per download id is in
// flight); waiting for it takes the job's stop token, so that a cancelled job leaves at once.
//
// Bounds: once the map holds kRenewalCachePruneAt ids, a new id first removes every slot that no
// job holds at that moment. A held slot (some job keeps its handle) is never removed.
//
// Thread-safe; any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/api/records/download_plan.h"
#include "core/error/error.h"
#include "core/runtime/cancellable_mutex.h"
#include "core/runtime/clock.h"
#include "core/runtime/poisonable_mutex.h"

namespace lanternwick::transfer {

inline constexpr std::string_view kRenewalCacheLockPoisoned =
    "download renewal cache lock poisoned";
inline constexpr std::size_t kRenewalCachePruneAt = 128;

// Every file of one renewed plan, by media id.
using ManifestFilesByMediaId = std::map<std::string, api::DownloadManifestFile, std::less<>>;

// The latest renewed plan of one download.
struct RenewedManifest {
  ManifestFilesByMediaId files_by_media_id;
  Clock::SteadyTime renewed_at;      // the manager clock's steady time when it was stored
  std::chrono::seconds valid_for{};  // renewal_lead_secs of its files

  bool fresh_at(Clock::SteadyTime now) const { return now - renewed_at < valid_for; }
};

// One download's renewals. `manifest` is read and written only while `lock` is held; it is empty
// until the first successful renewal and afterwards holds the latest one.
struct RenewalSlot {
  CancellableMutex lock;
  std::optional<RenewedManifest> manifest;  // guarded by lock
};

class RenewalCache {
 public:
  RenewalCache() = default;
  RenewalCache(const RenewalCache&) = delete;
  RenewalCache& operator=(const RenewalCache&) = delete;

  // The slot of `download_id`, created empty when the map has none (after the prune above). The
  // caller holds the slot while it keeps the handle. State kRenewalCacheLockPoisoned when the map's
  // lock is poisoned.
  Result<std::shared_ptr<RenewalSlot>> slot_for(std::string_view download_id);

  // Download ids in the map now (a snapshot).
  std::size_t size();

 private:
  PoisonableMutex mutex_;
  std::map<std::string, std::shared_ptr<RenewalSlot>, std::less<>> slots_;  // guarded by mutex_
};

// How long a renewed plan is reused: m = the smallest non-zero signedForSeconds of `files`
// (none: 15 s); lead = m - 120 (0 below 120); lead above 14 gives min(lead, 300) s, else 15 s.
std::chrono::seconds renewal_lead_secs(std::span<const api::DownloadManifestFile> files);

// The renewed plan of `files`, stored at `now`. More than kRenewedManifestMaxFiles files:
// invalid_input "renewed download manifest exceeds 10000 files"; two files with one media id:
// state "renewed download manifest contains duplicate media ids".
inline constexpr std::size_t kRenewedManifestMaxFiles = 10000;
Result<RenewedManifest> make_renewed_manifest(std::span<const api::DownloadManifestFile> files,
                                              Clock::SteadyTime now);

// A copy of the entry of `media_id`, checked against the size the job expects: state "download
// manifest entry missing for media id {}" when there is none; parse_numeric_string's error for its
// sizeBytes; state "download size changed from {expected} to {new} for media id {}" when the size
// differs.
Result<api::DownloadManifestFile> find_manifest_entry(const ManifestFilesByMediaId& files,
                                                      std::string_view media_id,
                                                      std::uint64_t expected_bytes);

}  // namespace lanternwick::transfer

/*
 * Reuses one download's renewed signed-URL plan among the jobs that need it. A job takes its slot
 * by download id from slot_for; a plan built by make_renewed_manifest gets its reuse time from
 * renewal_lead_secs, and find_manifest_entry then picks one file out of it and checks the size.
 * Only the slot map is shared here, under its mutex; the other functions work on their arguments
 * alone.
 */
#include "core/transfer/queue/renewal_cache.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "core/transfer/policy/upload_numeric.h"

namespace lanternwick::transfer {

namespace {

constexpr std::chrono::seconds kShortestReuse{15};
constexpr std::chrono::seconds kLongestReuse{300};
// A renewed plan is given up this long before its shortest URL would expire.
constexpr std::uint64_t kExpiryMarginSecs = 120;

}  // namespace

Result<std::shared_ptr<RenewalSlot>> RenewalCache::slot_for(std::string_view download_id) {
  auto guard = mutex_.lock();
  if (!guard) return fail(CoreError::state(std::string(kRenewalCacheLockPoisoned)));
  auto found = slots_.find(download_id);
  if (found == slots_.end()) {
    // This triggers pruning but is no hard cap: with 128 slots all held by jobs nothing is
    // removed, and the new id still becomes the 129th.
    if (slots_.size() >= kRenewalCachePruneAt) {
      // Handles are only copied out of the map under this lock, so a slot whose one owner is
      // the map is held by no job now.
      std::erase_if(slots_, [](const auto& entry) { return entry.second.use_count() == 1; });
    }
    found = slots_.emplace(std::string(download_id), std::make_shared<RenewalSlot>()).first;
  }
  return found->second;
}

// A poisoned lock also reads as 0, so 0 does not prove that the map is empty.
std::size_t RenewalCache::size() {
  auto guard = mutex_.lock();
  return guard ? slots_.size() : 0;
}

std::chrono::seconds renewal_lead_secs(std::span<const api::DownloadManifestFile> files) {
  std::uint64_t shortest = std::numeric_limits<std::uint64_t>::max();
  for (const auto& file : files) {
    if (file.signed_for_seconds != 0) shortest = std::min(shortest, file.signed_for_seconds);
  }
  // The untouched maximum means that no file gave a lifetime, because zeros are skipped above.
  if (shortest == std::numeric_limits<std::uint64_t>::max()) return kShortestReuse;
  // Tested before subtracting because the type is unsigned: 60 - 120 would wrap to a huge lead.
  // Lifetimes of 60, 200 and 600 s give leads of 0, 80 and 480, hence reuse of 15, 80 and 300 s.
  const std::uint64_t lead = shortest < kExpiryMarginSecs ? 0 : shortest - kExpiryMarginSecs;
  if (lead > 14) {
    return std::chrono::seconds(
        std::min<std::uint64_t>(lead, static_cast<std::uint64_t>(kLongestReuse.count())));
  }
  return kShortestReuse;
}

Result<RenewedManifest> make_renewed_manifest(std::span<const api::DownloadManifestFile> files,
                                              Clock::SteadyTime now) {
  if (files.size() > kRenewedManifestMaxFiles) {
    return fail(CoreError::invalid_input("renewed download manifest exceeds " +
                                         std::to_string(kRenewedManifestMaxFiles) + " files"));
  }
  RenewedManifest renewed;
  renewed.valid_for = renewal_lead_secs(files);
  renewed.renewed_at = now;
  for (const auto& file : files) {
    // emplace leaves an existing key alone and reports false, so a repeated media id fails the
    // whole plan instead of silently losing one file's entry.
    if (!renewed.files_by_media_id.emplace(file.media_id, file).second) {
      return fail(CoreError::state("renewed download manifest contains duplicate media ids"));
    }
  }
  return renewed;
}

Result<api::DownloadManifestFile> find_manifest_entry(const ManifestFilesByMediaId& files,
                                                      std::string_view media_id,
                                                      std::uint64_t expected_bytes) {
  auto found = files.find(media_id);
  if (found == files.end()) {
    return fail(
        CoreError::state("download manifest entry missing for media id " + std::string(media_id)));
  }
  auto size = parse_numeric_string(found->second.size_bytes);
  if (!size) return fail(std::move(size.error()));
  // The job was planned for expected_bytes, so an entry of another size is refused before its URL
  // is used.
  if (*size != expected_bytes) {
    return fail(CoreError::state("download size changed from " + std::to_string(expected_bytes) +
                                 " to " + std::to_string(*size) + " for media id " +
                                 std::string(media_id)));
  }
  return found->second;
}

}  // namespace lanternwick::transfer

/*
 * Collects a paged manifest into one response. The loop in list_manifest_pages gets each page
 * through fetch_page, which hides passing failures behind retries, then merges folders, then
 * files, and only then decides whether to go on. The order of those checks decides which cursor
 * the caller gets back for resuming.
 */
#include "core/api/manifest_listing.h"

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <utility>

#include "core/log/log.h"

namespace lanternwick::api {
namespace {

constexpr std::string_view kLogTarget = "zididedira_zeri_dedi::api::client";
constexpr std::size_t kMaxFiles = 10'000;
constexpr std::size_t kMaxFolders = 10'000;
constexpr std::uint32_t kMaxRetries = 4;

// Kinds not named here are final, so a new error kind is not retried until it is added. A server
// error with status 503 is retried, one with 404 is not.
bool retryable(const CoreError& error) {
  switch (error.kind()) {
    case ErrorKind::Network:
    case ErrorKind::Timeout:
    case ErrorKind::RateLimited:
    case ErrorKind::CircuitOpen:
    case ErrorKind::Offline:
      return true;
    case ErrorKind::Server:
      return error.status() >= 500 && error.status() <= 599;
    default:
      return false;
  }
}

// Asks for one page until it reads, or the error that ends the listing.
Result<RoomManifestResponse> fetch_page(const ApiClient& client, std::string_view room_id,
                                        const std::optional<std::string>& folder,
                                        const std::optional<std::string>& cursor, Clock& clock,
                                        const ManifestListingTimings& timings,
                                        const std::stop_token& stop) {
  // The count starts anew for each page, so a page that needed retries takes none from the next.
  for (std::uint32_t retries = 0;; ++retries) {
    auto page = client.manifest_page(room_id, folder, cursor, stop);
    if (page) return page;
    const CoreError& error = page.error();
    if (!retryable(error) || retries >= kMaxRetries) return page;
    log::warn(kLogTarget, "manifest_page retry",
              {{"attempt", retries + 1}, {"error", error.display()}});
    // The check above returns once retries is 4, so the shift is at most 3 and the longest wait is
    // eight times the first.
    if (!clock.sleep_for(stop, timings.first_retry_delay * (1u << retries))) return page;
  }
}

}  // namespace

Result<RoomManifestResponse> list_manifest_pages(const ApiClient& client, std::string_view room_id,
                                                 const std::optional<std::string>& folder,
                                                 Clock& clock,
                                                 const ManifestListingTimings& timings,
                                                 std::stop_token stop) {
  RoomManifestResponse merged;
  std::unordered_set<std::string> folder_paths;
  std::unordered_set<std::string> cursors_asked;
  std::optional<std::string> cursor;
  bool first = true;
  std::size_t pages_read = 0;

  while (true) {
    auto page = fetch_page(client, room_id, folder, cursor, clock, timings, stop);
    if (!page) return fail(page.error());
    ++pages_read;
    if (first) {
      merged.room = std::move(page->room);
      merged.generated_at = std::move(page->generated_at);
      first = false;
    }

    for (RemoteFolder& entry : page->folders) {
      // Repeats are skipped before the cap is tested, so a known folder arriving after the
      // 10,000th does not fail the listing.
      if (folder_paths.contains(entry.path)) continue;
      if (merged.folders.size() >= kMaxFolders) {
        return fail(CoreError::invalid_input("this folder contains more than " +
                                             std::to_string(kMaxFolders) +
                                             " subfolders; open a narrower folder"));
      }
      // The path must be recorded before the move below empties the entry.
      folder_paths.insert(entry.path);
      merged.folders.push_back(std::move(entry));
    }

    // The min keeps the unsigned subtraction from wrapping round. With 9,000 files merged 1,000
    // are left, so a page of 1,500 is left out whole.
    const std::size_t room_left = kMaxFiles - std::min(kMaxFiles, merged.files.size());
    if (page->files.size() > room_left) {
      merged.has_more = true;
      // Resuming here asks for the same page again, so no file is lost, but its folders are
      // already merged and will come a second time.
      merged.next_cursor = cursor;
      return merged;
    }
    for (RemoteFile& file : page->files) merged.files.push_back(std::move(file));

    if (merged.files.size() >= kMaxFiles && page->has_more) {
      merged.has_more = true;
      merged.next_cursor = page->next_cursor;
      return merged;
    }
    std::optional<std::string> next = next_page_cursor(*page);
    if (!next) return merged;
    // The current cursor is recorded before the test, so a page that hands back its own cursor is
    // caught at once.
    if (cursor) cursors_asked.insert(*cursor);
    if (cursors_asked.contains(*next)) {
      return fail(CoreError::invalid_input(
          "the service repeated a manifest cursor; open a narrower folder or try again later"));
    }
    // Tested only when another page is due, so a listing that ends exactly on the last allowed
    // page still counts as complete.
    if (pages_read >= timings.page_cap) {
      log::warn(kLogTarget, "manifest listing stopped at the page cap", {{"pages", pages_read}});
      merged.has_more = true;
      merged.next_cursor = std::move(next);
      return merged;
    }
    cursor = std::move(next);
  }
}

Result<RoomManifestResponse> ApiClient::list_manifest(std::string_view room_id,
                                                      const std::optional<std::string>& folder,
                                                      std::stop_token stop) const {
  SystemClock clock;
  const ManifestListingTimings listing{timings().manifest_first_retry_delay,
                                       timings().manifest_page_cap};
  return list_manifest_pages(*this, room_id, folder, clock, listing, std::move(stop));
}

}  // namespace lanternwick::api

#pragma once
// The whole manifest of a room, or of one folder of it, from its pages (ApiClient::list_manifest).
//
// Pages of 2000 entries are asked for one after another with ApiClient::manifest_page, following
// each page's cursor, and merged into one RoomManifestResponse:
//   - `room` and `generatedAt` come from the first page;
//   - folders in page order, a folder whose `path` was already taken dropped; a 10,001st distinct
//     folder fails the listing with invalid_input "this folder contains more than 10000
//     subfolders; open a narrower folder";
//   - files in page order, at most 10,000. A page that would pass the cap adds none of its files
//     and ends the listing with `hasMore` true and `nextCursor` the cursor that asked for it (none
//     for the first page); reaching the cap with more pages to come ends it with `hasMore` true and
//     the page's `nextCursor`. Hitting the cap is no error. Otherwise the result has `hasMore`
//     false and no `nextCursor`;
//   - the listing goes on while a page says `hasMore` with a non-empty `nextCursor`. A cursor that
//     was already asked for in this listing ends it with invalid_input "the service repeated a
//     manifest cursor; open a narrower folder or try again later". A service that keeps handing
//     out fresh cursors without ever reaching the file cap is stopped after 1,000 pages: the
//     result so far, `hasMore` true and `nextCursor` the cursor not yet asked for, with the
//     warning "manifest listing stopped at the page cap" (field pages). So a misbehaving service
//     can neither keep a command waiting forever nor grow the listing without bound.
// A failed page is asked for again, with the same cursor, up to 4 times when its error is network,
// timeout, rate_limited, circuit_open, offline, or server with a 5xx status; each retry logs the
// warning "manifest_page retry" (fields attempt, error) and first waits 250 ms × 2^n (250, 500,
// 1000, 2000 ms). Any other error, or the fifth failure, ends the listing with that error, and
// nothing merged so far is returned. Stopping `stop` during a wait ends the listing with the page's
// error.
//
// Pages are fetched strictly one at a time; no lock is held while waiting. Any thread.

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/api/client.h"
#include "core/runtime/clock.h"

namespace lanternwick::api {

struct ManifestListingTimings {
  // The wait before retry n (n = 0..3) is this times 2^n. Not configurable; tests shrink it.
  std::chrono::milliseconds first_retry_delay{250};
  // Pages read before a listing that still has more stops. Not configurable; tests shrink it.
  std::size_t page_cap = 1'000;
};

// The listing with its waits taken on `clock`. ApiClient::list_manifest runs it with the real
// clock and the client's timings (the documented values unless a test shrank them); tests pass a
// clock of their own.
Result<RoomManifestResponse> list_manifest_pages(const ApiClient& client, std::string_view room_id,
                                                 const std::optional<std::string>& folder,
                                                 Clock& clock,
                                                 const ManifestListingTimings& timings,
                                                 std::stop_token stop = {});

}  // namespace lanternwick::api

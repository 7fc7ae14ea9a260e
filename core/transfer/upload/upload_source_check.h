#pragma once
// The check, before every attempt and before a session is completed, that the local file is still
// the one that was queued: a regular file of the queued size whose modification time equals the
// fingerprint stored on the transfer row.
//
// Needs the shared TransferStore; blocking (an open, an fstat and one or two store calls), so an
// asynchronous caller runs it on the blocking pool. Any thread.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/error/error.h"
#include "core/state/store.h"
#include "core/transfer/upload/put/upload_source.h"

namespace lanternwick::transfer {

// Compares the fingerprint `modified_ns` with the transfer row's `source_modified_ns`. A row with
// a different fingerprint fails with invalid_input "upload source changed after it was queued;
// queue the current file again". A row without one (queued by an older build) gets `modified_ns`
// and a fresh `updated_at` saved and passes. No row: not_found. Store failures pass through.
Result<void> check_source_fingerprint(state::TransferStore& store, std::string_view transfer_id,
                                      std::int64_t modified_ns);

// open_upload_source(path, expected_size), then check_source_fingerprint with the modification
// time of the open descriptor. Answers the open source, which is the one the upload must read:
// a caller that checks here and then opens the path again would reopen the race this closes.
Result<UploadSource> verify_upload_source(state::TransferStore& store, std::string_view transfer_id,
                                          std::uint64_t expected_size,
                                          const std::filesystem::path& path);

}  // namespace lanternwick::transfer

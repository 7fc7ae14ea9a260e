/*
 * Ties a local file to its transfer row by size and modification time. The file is opened first
 * and the time is taken from that open source, then compared with the row or, if the row has none,
 * stored there for later checks.
 */
#include "core/transfer/upload/upload_source_check.h"

#include <utility>

#include "core/state/store_time.h"

namespace lanternwick::transfer {

Result<void> check_source_fingerprint(state::TransferStore& store, std::string_view transfer_id,
                                      std::int64_t modified_ns) {
  auto row = store.load_transfer(transfer_id);
  if (!row) return fail(row.error());
  if (!*row) return fail(CoreError::not_found());
  state::PersistedTransfer& transfer = **row;
  // Equality is exact, to the nanosecond and in both directions: a file put back with an older
  // time is refused like a newer one.
  if (transfer.source_modified_ns) {
    if (*transfer.source_modified_ns == modified_ns) return {};
    return fail(CoreError::invalid_input(
        "upload source changed after it was queued; queue the current file again"));
  }
  transfer.source_modified_ns = modified_ns;
  transfer.updated_at = state::current_store_time();
  return store.save_transfer(transfer);
}

Result<UploadSource> verify_upload_source(state::TransferStore& store, std::string_view transfer_id,
                                          std::uint64_t expected_size,
                                          const std::filesystem::path& path) {
  // A wrong size fails here, before the store is touched, so no fingerprint is saved for such a
  // file.
  auto source = open_upload_source(path, expected_size);
  if (!source) return fail(source.error());
  auto fingerprint = check_source_fingerprint(store, transfer_id, source->modified_ns());
  if (!fingerprint) return fail(fingerprint.error());
  return std::move(*source);
}

}  // namespace lanternwick::transfer

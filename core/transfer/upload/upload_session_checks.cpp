/*
 * Decides whether a row, an initialisation reply or a resumed status may be used, and pairs each
 * refusal with whether the session is to be deleted. The functions only return that verdict; the
 * caller does the deleting. Replies whose size cannot be read, and mismatches in a status, keep
 * the session, while the other refusals give it up.
 */
#include "core/transfer/upload/upload_session_checks.h"

#include <utility>

#include "core/transfer/policy/upload_numeric.h"

namespace lanternwick::transfer {
namespace {

std::unexpected<SessionRefusal> refuse(CoreError error, bool release) {
  return std::unexpected<SessionRefusal>(SessionRefusal{std::move(error), release});
}

}  // namespace

SessionCheck check_row_fingerprint(const state::PersistedTransfer& row) {
  // A row without a session passes even when it has no fingerprint, since no data has been sent
  // that could be mixed with a changed file. Only a session without a fingerprint is refused.
  if (!row.remote_id || row.source_modified_ns) return {};
  return refuse(CoreError::invalid_input(
                    "This upload was started by an older Lanternwick build without a source "
                    "fingerprint. Queue the file again to avoid mixing multipart data"),
                true);
}

SessionCheck check_init_reply_size(const api::UploadInitResponse& reply,
                                   std::uint64_t total_bytes) {
  // For a file of 1000 bytes, "1000" passes and "999" is refused with "changed from 1000 to 999"
  // and a release.
  auto size = parse_numeric_string(reply.file_size);
  if (!size) return refuse(size.error(), false);
  if (*size == total_bytes) return {};
  return refuse(
      CoreError::invalid_input("direct R2 upload plan size changed from " +
                               std::to_string(total_bytes) + " to " + std::to_string(*size)),
      true);
}

SessionCheck check_init_reply_backend(const api::UploadInitResponse& reply) {
  // An absent backend passes here, and the message below relies on that when it dereferences
  // storage_backend.
  if (!is_non_r2_backend(reply.storage_backend)) return {};
  return refuse(CoreError::invalid_input("Lanternwick requires direct R2 uploads, but this room "
                                         "uses '" +
                                         *reply.storage_backend +
                                         "'. Switch the room to R2 and queue the upload again"),
                true);
}

SessionCheck check_status_reply(const api::UploadStatusResponse& status, std::string_view upload_id,
                                std::uint64_t total_bytes) {
  // The id comes first, because the size in a reply about another session says nothing about this
  // one.
  if (status.upload_id != upload_id) {
    return refuse(CoreError::state("upload status returned a different upload id"), false);
  }
  auto size = parse_numeric_string(status.file_size);
  if (!size) return refuse(size.error(), false);
  if (*size == total_bytes) return {};
  return refuse(CoreError::state("upload status size changed from " + std::to_string(total_bytes) +
                                 " to " + std::to_string(*size)),
                false);
}

SessionCheck check_status_backend(const api::UploadStatusResponse& status) {
  if (!is_non_r2_backend(status.storage_backend)) return {};
  return refuse(CoreError::invalid_input("Lanternwick requires direct R2 uploads, but this "
                                         "session uses '" +
                                         *status.storage_backend +
                                         "'. Switch the room to R2 and queue the upload again"),
                true);
}

// A plan with 12 parts gives 12 whatever total_chunks says. Without a plan total_chunks counts,
// and a 0 from either source is raised to 1.
std::uint32_t status_chunk_count(const api::UploadStatusResponse& status) noexcept {
  const std::uint32_t chunks =
      status.direct_upload ? status.direct_upload->part_count : status.total_chunks;
  return chunks == 0 ? 1 : chunks;
}

CoreError remote_end_error(RemoteUploadStatus status,
                           const std::optional<std::string>& error_message) {
  // A message that is present wins even when it is empty; the fixed texts serve only an absent
  // one.
  if (error_message) return CoreError::state(*error_message);
  return CoreError::state(status == RemoteUploadStatus::Cancelled
                              ? "upload was cancelled on the server"
                              : "upload failed on the server");
}

}  // namespace lanternwick::transfer

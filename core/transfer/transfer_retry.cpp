/*
 * Decides which stored rows may go back into the queue, which file of a download plan a retried
 * row stands for, and which folder a retried upload goes to. A stored media id settles the file by
 * itself; name and size count only for rows without one. The functions keep no state between
 * calls, and the folder lookup turns a failed store read into no folder, so it cannot fail a
 * retry.
 */
#include "core/transfer/transfer_retry.h"

#include <chrono>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "core/text/ascii.h"
#include "core/text/utf8.h"
#include "core/transfer/policy/upload_numeric.h"

namespace lanternwick::transfer {

using state::PersistedTransfer;
using state::PersistedTransferState;

namespace {

constexpr std::string_view kCircuitOpenError = "circuit open";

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
      // Only the stored id is trimmed: " m1 " finds a file listed as "m1", but not one listed as "
      // m1 ".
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
    // No fallback to name and size here: a file that merely looks alike could be different media.
    return std::unexpected(CoreError::state("download manifest entry missing for media id " + id));
  }

  std::vector<const api::DownloadManifestFile*> matches;
  for (const auto& file : files) {
    if (file.file_name != file_name) continue;
    auto size = parse_numeric_string(file.size_bytes);
    // One unreadable size under this name ends the search, even after an earlier match, since that
    // file might have been a second match.
    if (!size) return std::unexpected(std::move(size.error()));
    if (*size == expected_bytes) matches.push_back(&file);
  }
  // With 700 bytes expected, "a.wav" listed at 700 and 900 leaves one match; listed twice at 700
  // it leaves two, and neither is picked.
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

std::optional<std::string> resolve_destination_folder(const std::optional<std::string>& folder,
                                                      const std::optional<std::string>& job_id,
                                                      state::TransferStore& store) {
  if (folder) return folder;
  if (!job_id) return std::nullopt;
  auto job = store.load_transfer_job(*job_id);
  if (!job || !*job) return std::nullopt;
  return (*job)->folder_path;
}

}  // namespace lanternwick::transfer

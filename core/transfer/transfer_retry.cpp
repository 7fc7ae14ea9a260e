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
    return std::unexpected(CoreError::state("download manifest entry missing for media id " + id));
  }

  std::vector<const api::DownloadManifestFile*> matches;
  for (const auto& file : files) {
    if (file.file_name != file_name) continue;
    auto size = parse_numeric_string(file.size_bytes);
    if (!size) return std::unexpected(std::move(size.error()));
    if (*size == expected_bytes) matches.push_back(&file);
  }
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

Result<api::DownloadManifestFile> RetryPlans::entry(std::string_view download_id,
                                                    const Fetch& fetch,
                                                    const std::function<bool()>& cancelled,
                                                    const std::optional<std::string>& media_id,
                                                    std::string_view file_name,
                                                    std::uint64_t expected_bytes) {
  auto kept = plans_.find(std::string(download_id));
  if (kept == plans_.end()) {
    ++requests_;
    Plan plan{fetch(), {}};
    if (!plan.answer && cancelled()) return std::unexpected(std::move(plan.answer.error()));
    if (plan.answer) {
      const auto& files = plan.answer->files;
      plan.first_by_media_id.reserve(files.size());
      for (std::size_t i = 0; i < files.size(); ++i) {
        plan.first_by_media_id.try_emplace(files[i].media_id, i);
      }
    }
    kept = plans_.emplace(std::string(download_id), std::move(plan)).first;
  }
  const Plan& plan = kept->second;
  if (!plan.answer) return std::unexpected(plan.answer.error());

  const std::span<const api::DownloadManifestFile> files = plan.answer->files;
  const std::string_view trimmed = media_id ? text::trim_white_space(*media_id) : "";
  if (trimmed.empty()) {
    return find_legacy_manifest_entry(files, media_id, file_name, expected_bytes);
  }
  // The first file with the id is the only one the search would look at.
  const auto first = plan.first_by_media_id.find(std::string(trimmed));
  const auto candidates =
      first == plan.first_by_media_id.end() ? files.first(0) : files.subspan(first->second, 1);
  return find_legacy_manifest_entry(candidates, media_id, file_name, expected_bytes);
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

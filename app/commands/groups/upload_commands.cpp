#include "app/commands/groups/upload_commands.h"

#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <mutex>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/commands/answers/transfer_answers.h"
#include "app/commands/call/command_arg_input.h"
#include "app/state/app_state.h"
#include "core/fs/path_names.h"
#include "core/text/utf8.h"
#include "core/transfer/upload/upload_batch.h"

namespace lanternwick::commands {
namespace {

void ensure_session(const auth::AuthService& auth, const std::stop_token& stop) {
  // Whatever it answers, the files are queued: the jobs meet a missing session later.
  (void)auth.ensure_session(std::nullopt, std::nullopt, stop);
}

std::string shown(const std::string& path) { return text::decode_utf8_lossy(path); }

// The command's own look at one file: its metadata, which the queue takes instead of reading it
// again, or why it may not go on to the queue.
std::expected<struct stat, std::string> look_at(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return std::unexpected("read file metadata failed: " + std::system_category().message(errno));
  }
  if (S_ISLNK(st.st_mode)) return std::unexpected("Symbolic links cannot be uploaded.");
  if (S_ISDIR(st.st_mode)) return std::unexpected("Directories are not queued for upload yet.");
  if (!S_ISREG(st.st_mode)) return std::unexpected("Only regular files can be uploaded.");
  if (st.st_size == 0) return std::unexpected("Empty files cannot be uploaded.");
  return st;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> normalize_upload_paths(
    std::vector<std::string> paths) {
  if (paths.size() > kUploadBatchLimit) return std::unexpected(std::string(kUploadBatchLimitText));
  std::vector<std::string> kept;
  kept.reserve(paths.size());
  std::unordered_set<std::string_view> seen;
  seen.reserve(paths.size());
  for (std::string& path : paths) {
    const std::string_view trimmed = text::trim_white_space(path);
    if (trimmed.empty() || seen.contains(trimmed)) continue;
    // The view stays valid: `paths` outlives the set and no string of it is touched again.
    seen.insert(trimmed);
    kept.emplace_back(trimmed);
  }
  if (kept.empty()) return std::unexpected(std::string("No upload files were provided."));
  return kept;
}

std::expected<std::vector<UploadSelectionEntry>, std::string> scan_upload_selection(
    std::vector<std::string> paths, std::optional<std::string> folder_path, std::stop_token stop) {
  try {
    return expand_upload_selection(std::move(paths), std::move(folder_path), std::move(stop));
  } catch (const std::exception& e) {
    return std::unexpected(std::string("Upload folder scan failed: ") + e.what());
  } catch (...) {
    return std::unexpected(std::string("Upload folder scan failed: unknown error"));
  }
}

std::string upload_batch_label(const std::optional<std::string>& label,
                               const std::vector<std::string>& cleaned, std::size_t entries) {
  if (label) {
    const std::string_view trimmed = text::trim_white_space(*label);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  if (cleaned.size() == 1) {
    const auto name = fs::last_path_name(cleaned.front());
    return name ? text::decode_utf8_lossy(*name) : "1 file";
  }
  return std::to_string(entries) + " files";
}

std::expected<EnqueueUploadManyResult, std::string> enqueue_upload_many(
    const transfer::TransferManager& manager, const auth::AuthService& auth, UploadManyInput input,
    std::stop_token stop, const UploadBatchHooks& hooks) {
  auto cleaned = normalize_upload_paths(std::move(input.paths));
  if (!cleaned) return std::unexpected(std::move(cleaned.error()));
  auto entries = scan_upload_selection(*cleaned, input.folder_path, stop);
  if (!entries) return std::unexpected(std::move(entries.error()));
  ensure_session(auth, stop);

  std::string label = upload_batch_label(input.label, *cleaned, entries->size());
  state::PersistedTransferJob job;
  {
    // The lock covers only the job's creation: the batch saves its rows under it again and
    // restores the job if a prune took it before its first file was saved.
    std::lock_guard job_rows(manager.job_rows_lock());
    auto created = manager.create_job(state::TransferKind::Upload, input.room_id, std::move(label),
                                      std::nullopt, input.folder_path);
    if (!created) return std::unexpected(created.error().display());
    job = std::move(*created);
  }

  // Each entry's own look first; those that pass go on to the batch at once, which saves its
  // full runs on a helper thread while the later entries are looked at. The answer keeps the
  // entries' order within each list.
  std::vector<std::optional<std::string>> refusals;
  refusals.reserve(entries->size());
  std::vector<std::string> path_texts;  // the answer's paths: each entry's path moves on
  path_texts.reserve(entries->size());
  transfer::UploadBatch batch(manager, job, entries->size());
  for (UploadSelectionEntry& entry : *entries) {
    std::optional<std::string> refused = std::move(entry.refusal);
    std::optional<struct stat> metadata;
    if (!refused) {
      auto look = look_at(entry.path);
      if (look) {
        metadata = *look;
      } else {
        refused = std::move(look.error());
      }
    }
    if (hooks.checked) hooks.checked(std::filesystem::path(entry.path), refused.has_value());
    path_texts.push_back(shown(entry.path));
    if (!refused) {
      batch.add({input.room_id, std::move(entry.path), entry.folder_path, job.id, metadata});
    }
    refusals.push_back(std::move(refused));
  }
  auto outcomes = batch.finish();

  EnqueueUploadManyResult result{job.id, job.label, {}, {}};
  result.queued.reserve(outcomes.size());  // nearly every file, and no regrowth on the way
  std::size_t next = 0;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    UploadSelectionEntry& entry = (*entries)[i];
    std::string& path_text = path_texts[i];
    if (refusals[i]) {
      result.failed.push_back({std::move(path_text), std::move(*refusals[i])});
      continue;
    }
    auto& queued = outcomes[next++];
    if (!queued) {
      result.failed.push_back({std::move(path_text), queued.error().display()});
      continue;
    }
    result.queued.push_back(
        {std::move(queued->transfer_id), std::move(path_text), std::move(entry.folder_path)});
  }
  if (result.queued.empty()) (void)manager.store().delete_transfer_job(job.id);
  return result;
}

std::expected<transfer::EnqueuedUpload, std::string> enqueue_upload(
    const transfer::TransferManager& manager, const auth::AuthService& auth, UploadInput input,
    std::stop_token stop) {
  auto folder = validate_upload_destination(input.folder_path);
  if (!folder) return std::unexpected(std::move(folder.error()));
  ensure_session(auth, stop);
  transfer::UploadRequest request{std::move(input.room_id), std::move(input.path),
                                  std::move(*folder), std::nullopt, std::nullopt};
  auto queued = manager.queue_upload(std::move(request));
  if (!queued) return std::unexpected(queued.error().display());
  return std::move(*queued);
}

void handle_enqueue_upload(CommandCall& call) {
  auto state = call.state<app::AppState>();
  if (!state) return call.fail(state.error());
  auto input = command_arg_input<UploadInput>(call.invoke(), "input");
  if (!input) return call.fail(input.error());
  auto queued = enqueue_upload((*state)->transfers, (*state)->auth, std::move(*input), call.stop());
  if (!queued) return call.fail(queued.error());
  nlohmann::json answer = nlohmann::json::object();
  answer["jobId"] = queued->job_id;
  answer["transferId"] = queued->transfer_id;
  call.succeed(to_json_text(std::move(answer)));
}

void handle_enqueue_upload_many(CommandCall& call) {
  auto state = call.state<app::AppState>();
  if (!state) return call.fail(state.error());
  auto input = command_arg_input<UploadManyInput>(call.invoke(), "input");
  if (!input) return call.fail(input.error());
  auto result =
      enqueue_upload_many((*state)->transfers, (*state)->auth, std::move(*input), call.stop());
  if (!result) return call.fail(result.error());
  call.succeed(to_json_text(enqueue_upload_many_tree(*result)));
}

}  // namespace lanternwick::commands

#pragma once
// The upload enqueue commands: `enqueue_upload` (one file) and `enqueue_upload_many` (a
// selection of files and folders filed under one new job), and the steps they are made of.
//
// Both run as asynchronous command tasks; the selection scan and every metadata read run on that
// task's own thread, which may block (the command runtime gives each task a thread of its own),
// never on a transfer job's thread. Neither refuses work for want of a session: each awaits
// AuthService::ensure_session and goes on whatever it answers (a job meets a missing session when
// it talks to the service).
//
// Failures are one plain text: a command's own refusal as a sentence, a CoreError as its display
// text ("invalid input: ...", "io error: ...", "state error: ...").

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/commands/answers/upload_enqueue_result.h"
#include "app/commands/call/command_call.h"
#include "app/commands/call/command_inputs.h"
#include "app/commands/groups/upload_selection.h"
#include "core/auth/auth_service.h"
#include "core/transfer/queue/transfer_manager.h"
#include "core/transfer/upload/upload_enqueue.h"

namespace lanternwick::commands {

// The cleaned path list of a batch: more than 10,000 texts as received fail with
// kUploadBatchLimitText; each is trimmed of Unicode white space; blank ones and ones equal byte
// for byte to one kept before are dropped (first stays, order kept); nothing left fails with
// "No upload files were provided.". Linear (a hash set of the kept texts).
std::expected<std::vector<std::string>, std::string> normalize_upload_paths(
    std::vector<std::string> paths);

// The scan task of a batch: expand_upload_selection, its error text passed on; a scan that ends
// abnormally (throws, or is stopped through `stop`) fails with "Upload folder scan failed: {}".
std::expected<std::vector<UploadSelectionEntry>, std::string> scan_upload_selection(
    std::vector<std::string> paths, std::optional<std::string> folder_path,
    std::stop_token stop = {});

// The batch's job label: the given label trimmed of Unicode white space when not blank; else, for
// a single cleaned path, its last name (lossy), or "1 file" without one; else "{entries} files".
std::string upload_batch_label(const std::optional<std::string>& label,
                               const std::vector<std::string>& cleaned, std::size_t entries);

// enqueue_upload_many after its arguments are read: clean, scan, ensure the session, label,
// create the job (under the manager's job_rows_lock, released at once), then each entry in order
// checked (one the scan refused keeps its refusal; otherwise metadata without following links; a
// link, a folder, anything not a regular file and an empty file refused with their sentences),
// with no lock held; each entry that passed goes on at once to one transfer::UploadBatch
// (upload_batch.h: queue_upload's steps per file, the rows saved in a few transactions, a full
// run saved on a helper thread while the later entries are checked; a file's error as its
// display text on refusal). A job that got
// no file is deleted again (a failed deletion ignored); the answer still names it.
// Test seam of a batch: `checked` runs on the command's thread after the command's own look at
// each entry, with the entry's path and whether it was refused there.
struct UploadBatchHooks {
  std::function<void(const std::filesystem::path& path, bool refused)> checked;
};

std::expected<EnqueueUploadManyResult, std::string> enqueue_upload_many(
    const transfer::TransferManager& manager, const auth::AuthService& auth, UploadManyInput input,
    std::stop_token stop = {}, const UploadBatchHooks& hooks = {});

// enqueue_upload after its argument is read: the destination checked and normalised
// (validate_upload_destination, refused before anything is written), the session ensured, then
// TransferManager::queue_upload with no job (the step makes one named after the file).
std::expected<transfer::EnqueuedUpload, std::string> enqueue_upload(
    const transfer::TransferManager& manager, const auth::AuthService& auth, UploadInput input,
    std::stop_token stop = {});

// The command rows: {"jobId","transferId"} and EnqueueUploadManyResult's tree.
void handle_enqueue_upload(CommandCall& call);
void handle_enqueue_upload_many(CommandCall& call);

}  // namespace lanternwick::commands

// TransferManager's part-file bookkeeping: removing a download's part file and resume manifest,
// recording why, and what a download that gives up keeps.

#include "core/transfer/queue/partial_cleanup.h"

#include <cerrno>
#include <limits>
#include <string>
#include <utility>

#include "core/log/log.h"
#include "core/range_resume/manifest_file.h"
#include "core/state/store_time.h"
#include "core/text/utf8.h"
#include "core/transfer/policy/clock_readings.h"
#include "core/transfer/queue/download_validator.h"
#include "core/transfer/queue/partial_download_path.h"
#include "core/transfer/queue/transfer_manager.h"

namespace lanternwick::transfer {

namespace {

// Paths go into error records and log lines as text; the store refuses invalid UTF-8, and a
// destination the user picked may hold any bytes.
std::string path_text(const std::filesystem::path& path) {
  return text::decode_utf8_lossy(path.native());
}

// Absent is kept apart from Failed because a missing file is an ordinary outcome here: it is
// neither logged nor recorded.
enum class Removal { Removed, Absent, Failed };

struct RemovalOutcome {
  Removal result;
  // The errno of the unlink when result is Failed, otherwise 0.
  int error = 0;
};

RemovalOutcome remove_file(fs::FileOps& ops, const std::filesystem::path& path) {
  auto removed = ops.unlink(path);
  if (removed) return {Removal::Removed};
  if (removed.error() == ENOENT) return {Removal::Absent};
  return {Removal::Failed, removed.error()};
}

// The kind alone does not decide: panicked tasks and a poisoned controls lock are State errors
// too, so the message must also contain "cancelled". A cancellation error worded without that text
// would keep its part file.
bool is_cancellation(const CoreError& error) {
  return error.is(ErrorKind::State) && error.message().find("cancelled") != std::string::npos;
}

// Errors after which the bytes on disk are given up, so a later attempt starts from nothing. Any
// other error that is not a cancellation leaves them in place for a resume.
bool spoils_partial(const CoreError& error) {
  return error.is(ErrorKind::InvalidInput) || error.is(ErrorKind::DiskFull) ||
         error.is(ErrorKind::ChecksumMismatch);
}

}  // namespace

// Each file is unlinked on its own and a failure never stops the next removal, so a part file that
// cannot be deleted still loses its manifest and validator. Nothing is returned; failures show
// only in the log and, for the part file, in the transfer's error history. Running it twice is
// harmless, as files already gone count as Absent.
void TransferManager::remove_download_partial(std::string_view transfer_id,
                                              const std::filesystem::path& destination,
                                              PartialCleanupReason reason, fs::FileOps& ops) const {
  const std::string_view why = partial_cleanup_reason_text(reason);
  // Clearing and retention delete the row before they call this, so an error record would have no
  // transfer left to belong to. For them the log line is the only trace.
  const bool row_remains =
      reason != PartialCleanupReason::ClearCompleted && reason != PartialCleanupReason::Retention;
  // Each path derives from the one before: destination and id give the part file, the part file
  // its manifest, the manifest its temporary file. The destination must therefore be the one the
  // download was started with.
  const std::filesystem::path part = partial_download_path(destination, transfer_id);
  const std::filesystem::path manifest = range_resume::range_manifest_path(part);
  const std::filesystem::path manifest_temp = range_resume::range_manifest_temp_path(manifest);
  const std::string part_text = path_text(part);

  const RemovalOutcome part_removal = remove_file(ops, part);
  if (part_removal.result == Removal::Removed) {
    log::info(kTransferLogTarget, "removed terminal download partial",
              {{"transfer_id", transfer_id}, {"path", part_text}, {"reason", why}});
    if (row_remains) {
      // A successful removal goes into the error history as well, under its own kind, which sets
      // it apart from the failed one below.
      record_partial_cleanup(
          transfer_id, kPartCleanupKind,
          "removed partial download after " + std::string(why) + ": " + part_text);
    }
  } else if (part_removal.result == Removal::Failed) {
    const std::string error = fs::errno_text(part_removal.error);
    log::warn(
        kTransferLogTarget, "failed to remove terminal download partial",
        {{"transfer_id", transfer_id}, {"path", part_text}, {"reason", why}, {"error", error}});
    if (row_remains) {
      record_partial_cleanup(transfer_id, kPartCleanupFailedKind,
                             "failed to remove partial download after " + std::string(why) + ": " +
                                 part_text + ": " + error);
    }
  }

  // Tried whatever became of the part file. The outcome is only logged, even while the row
  // remains.
  const RemovalOutcome manifest_removal = remove_file(ops, manifest);
  if (manifest_removal.result == Removal::Removed) {
    log::info(kTransferLogTarget, "removed range resume metadata",
              {{"transfer_id", transfer_id}, {"path", path_text(manifest)}, {"reason", why}});
  } else if (manifest_removal.result == Removal::Failed) {
    log::warn(kTransferLogTarget, "failed to remove range resume metadata",
              {{"transfer_id", transfer_id},
               {"path", path_text(manifest)},
               {"reason", why},
               {"error", fs::errno_text(manifest_removal.error)}});
  }

  // A manifest write interrupted between its temporary file and the rename leaves the temporary
  // file behind, and nothing else ever looks for it.
  const RemovalOutcome temp_removal = remove_file(ops, manifest_temp);
  if (temp_removal.result == Removal::Failed) {
    log::warn(kTransferLogTarget, "failed to remove range resume metadata",
              {{"transfer_id", transfer_id},
               {"path", path_text(manifest_temp)},
               {"reason", why},
               {"error", fs::errno_text(temp_removal.error)}});
  }
  // The resume validator means nothing without its part file.
  remove_download_validator(part, ops);
}

void TransferManager::record_partial_cleanup(std::string_view transfer_id,
                                             std::string_view error_kind,
                                             std::string message) const {
  // The record counts attempts from 1: a row with 0 attempts is recorded as 1, one with 3 as 3. A
  // row that is gone or cannot be loaded also gives 1, so the record is still tried.
  std::uint32_t attempt = 1;
  if (auto loaded = store().load_transfer(transfer_id); loaded && *loaded) {
    attempt = (*loaded)->attempts == 0 ? 1 : (*loaded)->attempts;
  }
  state::TransferErrorRecord record;
  record.transfer_id = std::string(transfer_id);
  record.occurred_at = store_time_now(clock());
  record.attempt = attempt;
  record.http_status = std::nullopt;
  record.error_kind = std::string(error_kind);
  record.message = std::move(message);
  // A failed append ends in the log, since the cleanup it describes has already happened and the
  // caller has nothing to undo.
  if (auto appended = store().record_transfer_error(record); !appended) {
    log::warn(kTransferLogTarget, "failed to record partial cleanup context",
              {{"transfer_id", transfer_id}, {"error", appended.error().display()}});
  }
}

// Settles the part file first and fails the transfer last, on all three paths. A failed transfer
// may be retried, and a retry must not meet a part file that is still being removed.
void TransferManager::finish_download_partial(std::string_view transfer_id,
                                              const std::filesystem::path& destination,
                                              const CoreError& error) const {
  if (is_cancellation(error)) {
    remove_download_partial(transfer_id, destination, PartialCleanupReason::Cancelled);
  } else if (spoils_partial(error)) {
    remove_download_partial(transfer_id, destination, PartialCleanupReason::InvalidPartial);
  } else {
    log::info(kTransferLogTarget, "preserving resumable download partial",
              {{"transfer_id", transfer_id},
               {"path", path_text(partial_download_path(destination, transfer_id))},
               {"error", error.display()}});
  }
  fail_transfer(transfer_id, error);
}

// Uploads have no part file; cancel_transfer releases their remote session itself. A running
// download may also reach the removal through finish_download_partial, and whichever comes second
// finds the files absent.
void TransferManager::remove_partial_after_cancel(const state::PersistedTransfer& transfer) const {
  if (transfer.kind != state::TransferKind::Download) return;
  remove_download_partial(transfer.id, transfer.local_path, PartialCleanupReason::Cancelled);
}

// Puts the stored side of a discarded part file in order: progress back to zero, the reason on the
// row, and one error record. It deletes no file. Without a row only the record is attempted, as
// attempt 1.
Result<void> TransferManager::discard_stale_partial(std::string_view transfer_id) const {
  auto loaded = store().load_transfer(transfer_id);
  if (!loaded) return fail(std::move(loaded.error()));
  std::uint32_t attempt = 1;
  if (*loaded) {
    state::PersistedTransfer row = std::move(**loaded);
    // The record names the attempt after those already counted, while the row's own count stays
    // unchanged: with 2 attempts on the row the record says 3. At the largest value the count is
    // reused, as adding 1 would wrap to 0.
    if (row.attempts < std::numeric_limits<std::uint32_t>::max()) {
      attempt = row.attempts + 1;
    } else {
      attempt = row.attempts;
    }
    row.transferred_bytes = 0;
    row.updated_at = store_time_now(clock());
    row.error = std::string(kStalePartialDiscarded);
    // A failed save returns before the error record is written, so the history never reports a
    // discard that the row does not show.
    if (auto saved = store().save_transfer(row); !saved) return saved;
  }
  state::TransferErrorRecord record;
  record.transfer_id = std::string(transfer_id);
  record.occurred_at = store_time_now(clock());
  record.attempt = attempt;
  record.http_status = static_cast<std::uint16_t>(kStaleResumeHttpStatus);
  record.error_kind = std::string(kStaleResumeKind);
  record.message = std::string(kStalePartialDiscarded);
  // Unlike record_partial_cleanup, a failed append goes back to the caller, although the row has
  // already been saved.
  return store().record_transfer_error(record);
}

}  // namespace lanternwick::transfer

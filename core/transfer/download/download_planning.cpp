/*
 * Turns a list of media ids into one stored job with a queued transfer for each file. BatchRun
 * reserves queue slots, makes the destination and asks the service for a plan before it takes the
 * planning lock. Under that lock PlanChecker examines every file and the free space is checked
 * before the first row is written. Each file then gets its folders, its control, its row and its
 * start, in that order. A run that fails before its job row exists tries to remove the folders it
 * made; after that they stay.
 */
#include "core/transfer/download/download_planning.h"

#include <limits>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>

#include "core/runtime/random_uuid.h"
#include "core/state/store_time.h"
#include "core/text/ascii.h"
#include "core/text/unicode_case.h"
#include "core/text/utf8.h"
#include "core/transfer/download/download_paths.h"
#include "core/transfer/download/free_space.h"
#include "core/transfer/policy/clock_readings.h"
#include "core/transfer/policy/upload_numeric.h"
#include "core/transfer/queue/queued_start.h"
#include "core/url/policy.h"
#include "core/url/url.h"

namespace lanternwick::transfer {
namespace {

namespace stdfs = std::filesystem;
using state::PersistedTransferState;

// Sums are guarded by comparing the next value with kMaxBytes minus the running total, since the
// sum itself would wrap around unnoticed.
constexpr std::uint64_t kMaxBytes = std::numeric_limits<std::uint64_t>::max();

// One file of the plan that passed every check, until its row is written.
struct PlannedDownload {
  api::DownloadManifestFile file;
  stdfs::path target;
  stdfs::path relative;  // the target's part below the destination
  std::uint64_t size = 0;
};

// Everything but completed and cancelled counts, so a failed download keeps its claim on its
// target path and on disk space.
bool is_unfinished_download(const state::PersistedTransfer& transfer) {
  return transfer.kind == state::TransferKind::Download &&
         transfer.state != PersistedTransferState::Completed &&
         transfer.state != PersistedTransferState::Cancelled;
}

// The plan's own size before anything is compared with it.
Result<void> check_plan_size(const api::DownloadManifestResponse& manifest) {
  const std::size_t received = manifest.files.size();
  if (received == 0) return fail(CoreError::invalid_input("download manifest is empty"));
  if (received > kDownloadBatchLimit) {
    return fail(CoreError::invalid_input("download manifest exceeds the " +
                                         std::to_string(kDownloadBatchLimit) +
                                         "-file batch limit"));
  }
  // Compared last, so that a plan declaring 0 files and holding none is refused as empty instead
  // of passing as consistent.
  if (manifest.file_count != received) {
    return fail(CoreError::state("download manifest count mismatch: declared " +
                                 std::to_string(manifest.file_count) + ", received " +
                                 std::to_string(received)));
  }
  return {};
}

// Checks every file of the plan against the request, the stored downloads and the disk, in the
// plan's order; the first failure ends it.
class PlanChecker {
 public:
  // The checker keeps a reference to the destination, which must outlive it. The requested ids are
  // copied, and the stored rows are read only during construction.
  PlanChecker(const stdfs::path& destination, const std::vector<std::string>& requested,
              const std::vector<state::PersistedTransfer>& stored)
      : destination_(destination), requested_(requested.begin(), requested.end()) {
    for (const state::PersistedTransfer& transfer : stored) {
      if (is_unfinished_download(transfer)) {
        // Lower-casing makes targets that differ only in letter case collide, as they would on a
        // file system that ignores case.
        owned_.insert(text::unicode_lowercase(transfer.local_path));
      }
    }
  }

  Result<PlannedDownload> check(const api::DownloadManifestFile& file) {
    // The insert runs only for a requested id, so matched_ stays a subset of requested_. Equal
    // sizes at the end therefore mean that each requested id came back exactly once.
    if (!requested_.contains(file.media_id) || !matched_.insert(file.media_id).second) {
      return fail(
          CoreError::state("download manifest contains an unexpected or duplicate media id"));
    }
    if (auto url = url::validate_transfer_url(file.url); !url) return fail(url.error());
    auto target = validate_manifest_relative_path(destination_, file);
    if (!target) return fail(target.error());
    const std::string target_text = path_text(*target);
    if (owned_.contains(text::unicode_lowercase(target_text))) {
      return fail(CoreError::invalid_input("another transfer already owns '" + target_text + "'"));
    }
    auto relative = relative_part_below(destination_, *target);
    if (!relative) return fail(CoreError::state("download path escaped its destination"));
    const std::string relative_text = path_text(*relative);
    // Catches two entries of the same plan, which the disk cannot show because neither file exists
    // yet. After "a/X.jpg", an entry for "a/x.jpg" is refused.
    if (!claimed_.insert(text::unicode_lowercase(relative_text)).second) {
      return fail(CoreError::invalid_input("download manifest maps more than one file to '" +
                                           relative_text + "'"));
    }
    if (auto walk = inspect_download_target(destination_, *relative); !walk) {
      return fail(walk.error());
    }
    auto size = parse_numeric_string(file.size_bytes);
    if (!size) return fail(size.error());
    // With total_ at kMaxBytes - 10, a size of 10 still fits and 11 is refused. This keeps the
    // addition below from wrapping.
    if (*size > kMaxBytes - total_) {
      return fail(CoreError::invalid_input("download batch size overflow"));
    }
    total_ += *size;
    return PlannedDownload{file, std::move(*target), std::move(*relative), *size};
  }

  std::size_t matched() const noexcept { return matched_.size(); }
  std::size_t requested() const noexcept { return requested_.size(); }
  std::uint64_t total() const noexcept { return total_; }

 private:
  const stdfs::path& destination_;
  std::unordered_set<std::string> requested_;
  std::unordered_set<std::string> matched_;
  std::unordered_set<std::string> claimed_;  // lower-cased relative parts
  std::unordered_set<std::string> owned_;    // lower-cased targets of unfinished downloads
  std::uint64_t total_ = 0;
};

state::PersistedTransfer queued_row(const PlannedDownload& planned, std::string transfer_id,
                                    const state::PersistedTransferJob& job,
                                    const std::string& download_id, const std::string& room_id,
                                    std::string now) {
  state::PersistedTransfer row;
  row.id = std::move(transfer_id);
  row.kind = state::TransferKind::Download;
  row.job_id = job.id;
  row.remote_id = download_id;
  row.media_id = planned.file.media_id;
  row.transfer_strategy = std::string(select_download_strategy(planned.file));
  row.room_id = room_id;
  row.file_name = planned.file.file_name;
  // The same text form that PlanChecker lower-cases into owned_, so a later batch recognises this
  // target as taken.
  row.local_path = path_text(planned.target);
  row.total_bytes = planned.size;
  row.transferred_bytes = 0;
  row.state = PersistedTransferState::Queued;
  row.updated_at = std::move(now);
  row.attempts = 0;
  return row;
}

}  // namespace

// Keeps the order of first appearance: {" a", "b", "", "a "} becomes {"a", "b"}.
std::vector<std::string> clean_media_ids(std::span<const std::string> media_ids) {
  std::vector<std::string> cleaned;
  std::unordered_set<std::string_view> seen;
  cleaned.reserve(media_ids.size());
  for (const std::string& id : media_ids) {
    const std::string_view trimmed = text::trim_white_space(id);
    if (trimmed.empty() || seen.contains(trimmed)) continue;
    seen.insert(trimmed);  // views into media_ids, which outlive this loop
    cleaned.emplace_back(trimmed);
  }
  return cleaned;
}

// The provider is decisive when it matches one of the two known names; the source is looked at
// only after that. An entry matching neither gets the server origin strategy.
std::string_view select_download_strategy(const api::DownloadManifestFile& file) {
  if (file.provider && text::ascii_iequals(*file.provider, "r2")) {
    if (auto url = url::Url::parse(file.url); url && url->path().starts_with(kServiceStreamPath)) {
      return kStrategyR2OriginProxy;
    }
    // Reached when the address does not parse, or when its path does not begin with the stream
    // path. The plain text search still finds it elsewhere in the address, for example in a query.
    if (file.url.find(kServiceStreamPath) != std::string::npos) return kStrategyR2OriginProxy;
    return kStrategyDirectR2;
  }
  if (file.provider && text::ascii_iequals(*file.provider, "bunny")) return kStrategyDirectBunny;
  if (file.source && text::ascii_iequals(*file.source, "bunny")) return kStrategyDirectBunny;
  return kStrategyServerOrigin;
}

// A label that is missing or blank falls back to the plan: one file gives its own name, three give
// "3 files".
std::string download_job_label(const std::optional<std::string>& label,
                               std::span<const api::DownloadManifestFile> files) {
  if (label) {
    const std::string_view trimmed = text::trim_white_space(*label);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  if (files.size() == 1) return files.front().file_name;
  return std::to_string(files.size()) + " files";
}

Result<std::uint64_t> sum_outstanding_download_bytes(
    std::span<const state::PersistedTransfer> transfers, const stdfs::path& destination) {
  std::uint64_t sum = 0;
  for (const state::PersistedTransfer& transfer : transfers) {
    if (!is_unfinished_download(transfer)) continue;
    if (!path_lies_under(destination, stdfs::path(transfer.local_path))) continue;
    // Keeps the subtraction below from wrapping when the stored progress has reached or passed the
    // total. A row with 30 of 100 bytes done adds 70.
    if (transfer.transferred_bytes >= transfer.total_bytes) continue;
    const std::uint64_t remaining = transfer.total_bytes - transfer.transferred_bytes;
    if (remaining > kMaxBytes - sum) {
      return fail(CoreError::invalid_input("outstanding download size overflow"));
    }
    sum += remaining;
  }
  return sum;
}

namespace {

// One planning run: its requested ids, its queue slots, the folders it made and its hold on the
// planning lock, all given up when the run ends.
class BatchRun {
 public:
  BatchRun(const TransferManager& manager, DownloadBatch& batch, const DownloadPlanningHooks& hooks)
      : manager_(manager), batch_(batch), hooks_(hooks) {}

  Result<EnqueueDownloadResult> run() {
    // Counts the list as received, before blanks and duplicates are dropped, so a list over the
    // limit is refused even if its cleaned form would fit.
    if (batch_.media_ids.size() > kDownloadBatchLimit) {
      return fail(CoreError::invalid_input("a single download batch is limited to " +
                                           std::to_string(kDownloadBatchLimit) + " files"));
    }
    requested_ = clean_media_ids(batch_.media_ids);
    if (requested_.empty()) return fail(CoreError::invalid_input("media_ids is required"));

    // Slots first, so that a full queue is refused before the service plans anything. The
    // permits not handed to a job are given back when the run ends.
    auto permits = manager_.reserve_queue_slots(requested_.size());
    if (!permits) return fail(permits.error());
    permits_ = std::move(*permits);

    auto result = plan_and_start();
    // Once the job row is written, transfers may have been saved into these folders, so later
    // failures leave them in place.
    if (!result && !job_written_ && !created_folders_.empty()) remove_destination();
    return result;
  }

 private:
  Result<EnqueueDownloadResult> plan_and_start() {
    const stdfs::path& destination = batch_.destination;
    fs::FileOps& ops = hooks_.file_ops != nullptr ? *hooks_.file_ops : fs::default_file_ops();
    // Made before the service is asked, so that a destination which cannot be used fails without a
    // plan being created.
    if (auto made = create_destination_folder(destination, ops); !made) {
      return fail(made.error());
    } else {
      created_folders_ = std::move(*made);
    }

    // Called without the planning lock, so a slow answer does not hold up other batches.
    auto plan = manager_.api().create_download(batch_.room_id, requested_, hooks_.stop);
    if (!plan) return fail(plan.error());
    const std::vector<api::DownloadManifestFile>& files = plan->manifest.files;
    if (auto sized = check_plan_size(plan->manifest); !sized) return fail(sized.error());

    // One batch at a time from here: the ownership, claim and space checks below rely on no
    // other batch saving rows between this one's reads and writes.
    if (!take_planning_lock()) return fail(CoreError::state("download planning cancelled"));
    // A batch refused meanwhile may have taken away the folder that it created and this one
    // found; under the lock it is made again if so.
    if (auto made = create_destination_folder(destination, ops); !made) {
      return fail(made.error());
    } else {
      // Can list a folder a second time if it was removed and made again. remove_created_folders
      // accepts that, because removing a folder already gone does not stop it.
      created_folders_.insert(created_folders_.end(), made->begin(), made->end());
    }

    // Read under the lock, so the rows of a batch planned in the meantime are included in the
    // ownership and space checks.
    auto stored = manager_.store().list_transfers();
    if (!stored) return fail(stored.error());

    PlanChecker checker(destination, requested_, *stored);
    std::vector<PlannedDownload> planned;
    planned.reserve(files.size());
    // All files are checked before anything is stored, so one bad entry refuses the batch with no
    // row written.
    for (const api::DownloadManifestFile& file : files) {
      auto checked = checker.check(file);
      if (!checked) return fail(checked.error());
      planned.push_back(std::move(*checked));
    }
    // Unexpected and repeated ids were refused in check, which leaves too few files as the one
    // mismatch still possible.
    if (checker.matched() < checker.requested()) {
      return fail(CoreError::state("download manifest returned " +
                                   std::to_string(checker.matched()) + " of " +
                                   std::to_string(checker.requested()) + " requested files"));
    }

    auto outstanding = sum_outstanding_download_bytes(*stored, destination);
    if (!outstanding) return fail(outstanding.error());
    if (*outstanding > kMaxBytes - checker.total()) {
      return fail(CoreError::invalid_input("download reservation overflow"));
    }
    // The space must cover what earlier downloads still have to fetch as well as this batch: 300
    // bytes outstanding and 200 new ask for 500. The test above keeps this sum from wrapping.
    if (auto space = check_free_space(destination, *outstanding + checker.total(), ops); !space) {
      return fail(space.error());
    }

    std::string label = download_job_label(batch_.label, files);
    // Taken before create_job, because until its first transfer is saved the job has nothing to
    // protect it from a prune. An early return releases the lock through its destructor.
    std::unique_lock rows(manager_.job_rows_lock());
    auto job = manager_.create_job(state::TransferKind::Download, batch_.room_id, std::move(label),
                                   path_text(destination), std::nullopt);
    if (!job) return fail(job.error());
    job_written_ = true;

    EnqueueDownloadResult result{job->id, {}};
    result.transfer_ids.reserve(planned.size());
    for (std::size_t i = 0; i < planned.size(); ++i) {
      PlannedDownload& file = planned[i];
      // In range because the plan matched each requested id exactly once, and the permits were
      // reserved for that same number. A permit not passed on below is released at the end of this
      // round.
      QueueSlotPermit permit = std::move(permits_[i]);
      std::string transfer_id = random_uuid_v4();
      if (auto folder = create_download_folders(destination, file.relative.parent_path(), ops);
          !folder) {
        // Returning from within the loop does not undo earlier files: their rows are saved and
        // their jobs may already be running.
        return fail(folder.error());
      }
      const state::PersistedTransfer row =
          queued_row(file, transfer_id, *job, plan->download_id, batch_.room_id,
                     store_time_now(manager_.clock()));
      // From the save's commit the row is listed: a pause or a cancellation from then on must
      // land on the control its job reads.
      TransferControl control;
      // Only the bandwidth limit is taken from the batch's initial control; everything else in the
      // new control keeps its default.
      control.bandwidth_limit_bps = batch_.initial_control.bandwidth_limit_bps;
      auto installed = install_control(manager_, transfer_id, control);
      if (!installed) return fail(installed.error());
      if (auto saved = manager_.store().save_transfer(row); !saved) {
        // No row refers to this id after the failed save, so the control installed for it is taken
        // back.
        withdraw_control(manager_, transfer_id, control, *installed);
        return fail(saved.error());
      }
      // From the second file on the lock is no longer held, and unlocking a unique_lock that owns
      // nothing throws.
      if (rows.owns_lock()) rows.unlock();  // the job has a transfer now: no prune takes it

      auto start = may_start_job(manager_, transfer_id);
      if (!start) {
        // The row is already saved as queued and no job will run for it, so the failure has to be
        // recorded here.
        manager_.fail_transfer(transfer_id, start.error());
        return fail(start.error());
      }
      // When the answer is no, the row stays queued without a job, and its id is still reported in
      // the result.
      if (*start) {
        // Braced initialisers are evaluated from left to right, so media_id is copied before the
        // entry that holds it is moved away.
        DownloadJob download{transfer_id,          plan->download_id,      file.file.media_id,
                             std::move(file.file), std::move(file.target), file.size};
        if (hooks_.start_job) {
          hooks_.start_job(manager_, std::move(download), std::move(permit));
        } else {
          spawn_download_job(manager_, std::move(download), std::move(permit));
        }
      }
      // Moved only here, after the row, the control and the job have all used the id.
      result.transfer_ids.push_back(std::move(transfer_id));
    }
    return result;
  }

  bool take_planning_lock() {
    // The cleanup may come here after planning has already taken the lock. Locking again from the
    // same run would wait for a guard that this run itself holds.
    if (planning_) return true;
    auto guard = manager_.planning_lock().lock(hooks_.stop);
    if (!guard) return false;
    planning_.emplace(std::move(*guard));
    return true;
  }

  // A refused batch takes away the folders it made for its destination. Under the planning lock
  // and only while no unfinished download lies under them: another batch for the same new folder
  // may have planned into it meanwhile. When that cannot be told, the folders stay.
  void remove_destination() {
    if (!take_planning_lock()) return;
    // Listed afresh, because the run may have failed before it read any rows, and other batches
    // may have saved some since.
    auto stored = manager_.store().list_transfers();
    if (!stored) return;
    remove_created_folders(created_folders_, [&](const stdfs::path& folder) {
      for (const state::PersistedTransfer& transfer : *stored) {
        if (is_unfinished_download(transfer) &&
            path_lies_under(folder, stdfs::path(transfer.local_path))) {
          return true;
        }
      }
      return false;
    });
  }

  const TransferManager& manager_;
  DownloadBatch& batch_;
  const DownloadPlanningHooks& hooks_;
  std::vector<std::string> requested_;
  std::vector<QueueSlotPermit> permits_;
  std::vector<stdfs::path> created_folders_;  // outermost first
  bool job_written_ = false;
  // Declared last: released first, after everything the run stored.
  std::optional<CancellableMutex::Guard> planning_;
};

}  // namespace

Result<EnqueueDownloadResult> enqueue_download_batch(const TransferManager& manager,
                                                     DownloadBatch batch,
                                                     const DownloadPlanningHooks& hooks) {
  // The run holds references to the manager, the batch and the hooks, all of which live until this
  // call returns. It is meant for a single run() and gives up its permits and lock when destroyed.
  BatchRun run(manager, batch, hooks);
  return run.run();
}

}  // namespace lanternwick::transfer

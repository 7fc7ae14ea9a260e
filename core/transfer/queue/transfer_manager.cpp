/*
 * Keeps the state that all transfer jobs share and moves each transfer through its stored states.
 * Pause and cancel requests are flags in an in-memory controls map; jobs turn them into row states
 * through mark_pause_state and check_cancelled, which both write through set_state. The store
 * decides whether a state change is accepted, so callers that depend on it must read the row
 * again. Progress goes out on one broadcast channel, and the last moving byte count of each
 * transfer is remembered so that a pause can show it.
 */
#include "core/transfer/queue/transfer_manager.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/state/store_time.h"
#include "core/transfer/policy/clock_readings.h"
#include "core/transfer/queue/transfer_manager_shared.h"

namespace lanternwick::transfer {

using state::PersistedTransferState;
using state::TransferEventType;

namespace {

// Clamps to the largest signed value, because a plain cast of anything above it would turn
// negative: 2^63 becomes 9223372036854775807.
std::int64_t saturate_i64(std::uint64_t v) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(v > kMax ? kMax : v);
}

CoreError controls_poisoned() { return CoreError::state(std::string(kControlsLockPoisoned)); }

}  // namespace

// Members are initialised in the order the class declares them, not in the order listed here. Both
// limiters read the clock member, so it must be declared ahead of them. When the options bring no
// clock, the system clock is used.
TransferManager::Shared::Shared(api::ApiClient api_client,
                                std::shared_ptr<state::TransferStore> transfer_store,
                                DownloadTuning download_tuning,
                                net::NetworkStateChannel network_channel,
                                TransferManagerOptions options)
    : api(std::move(api_client)),
      store(std::move(transfer_store)),
      upload_gate(kDefaultUploadConcurrency),
      download_gate(default_download_concurrency(download_tuning)),
      network(std::move(network_channel)),
      settings(default_settings(download_tuning)),
      clock(options.clock ? std::move(options.clock) : Clock::system()),
      upload_limiter(clock),
      download_limiter(clock),
      queue_slots(kQueueSlotCapacity),
      tuning(download_tuning),
      timings(options.timings),
      ranged_digest_progress(std::move(options.ranged_digest_progress)),
      multipart_pause_met(std::move(options.multipart_pause_met)) {}

// Runs when the last owner of the shared state lets go; the members are still alive during the
// destructor's body, so shutdown can use them.
TransferManager::Shared::~Shared() { shutdown(); }

// All state sits behind one shared pointer. That is why const methods can change it: const covers
// the pointer, not the Shared object it points to.
TransferManager::TransferManager(api::ApiClient api, std::shared_ptr<state::TransferStore> store,
                                 DownloadTuning tuning, net::NetworkStateChannel network,
                                 TransferManagerOptions options)
    : shared_(std::make_shared<Shared>(std::move(api), std::move(store), tuning,
                                       std::move(network), std::move(options))) {}

// ---- Members ------------------------------------------------------------------------------------

api::ApiClient& TransferManager::api() const noexcept { return shared_->api; }
// Dereferences the pointer given to the constructor without a check, so a manager must be built
// with a non-null store.
state::TransferStore& TransferManager::store() const noexcept { return *shared_->store; }
const std::shared_ptr<state::TransferStore>& TransferManager::shared_store() const noexcept {
  return shared_->store;
}
const net::NetworkStateChannel& TransferManager::network() const noexcept {
  return shared_->network;
}
Clock& TransferManager::clock() const noexcept { return *shared_->clock; }
const std::shared_ptr<Clock>& TransferManager::shared_clock() const noexcept {
  return shared_->clock;
}
const TransferTimings& TransferManager::timings() const noexcept { return shared_->timings; }
const std::function<void(std::uint64_t)>& TransferManager::ranged_digest_progress()
    const noexcept {
  return shared_->ranged_digest_progress;
}
const std::function<void(std::string_view)>& TransferManager::multipart_pause_met()
    const noexcept {
  return shared_->multipart_pause_met;
}
ConcurrencyGate& TransferManager::upload_gate() const noexcept { return shared_->upload_gate; }
ConcurrencyGate& TransferManager::download_gate() const noexcept { return shared_->download_gate; }
// Any direction other than Upload gets the download gate; limiter below splits the same way.
ConcurrencyGate& TransferManager::gate(state::TransferKind direction) const noexcept {
  return direction == state::TransferKind::Upload ? shared_->upload_gate : shared_->download_gate;
}
BandwidthLimiter& TransferManager::upload_limiter() const noexcept {
  return shared_->upload_limiter;
}
BandwidthLimiter& TransferManager::download_limiter() const noexcept {
  return shared_->download_limiter;
}
BandwidthLimiter& TransferManager::limiter(state::TransferKind direction) const noexcept {
  return direction == state::TransferKind::Upload ? shared_->upload_limiter
                                                  : shared_->download_limiter;
}
CancellableMutex& TransferManager::planning_lock() const noexcept {
  return shared_->planning_lock;
}

std::mutex& TransferManager::job_rows_lock() const noexcept { return shared_->job_rows_mutex; }
const DownloadTuning& TransferManager::download_tuning() const noexcept { return shared_->tuning; }
const RetryPolicy& TransferManager::retry_policy() const noexcept { return shared_->retry_policy; }
RenewalCache& TransferManager::renewal_cache() const noexcept { return shared_->renewal_cache; }

// ---- Controls and persisted state ---------------------------------------------------------------

Result<TransferControl> TransferManager::control_for(std::string_view transfer_id) const {
  // The result is a copy taken under the lock, so it can be out of date as soon as it is returned.
  // An id without an entry is not an error and adds nothing to the map.
  auto lock = shared_->controls_mutex.lock();
  if (!lock) return fail(controls_poisoned());
  auto it = shared_->controls.find(std::string(transfer_id));
  if (it == shared_->controls.end()) return TransferControl{};
  return it->second;
}

// Counts the resumes that ended a pause. Two differing readings reveal a resume in between, even
// if the transfer has been paused again since. The count starts over once remove_control drops the
// entry.
Result<std::uint64_t> TransferManager::resume_count(std::string_view transfer_id) const {
  auto lock = shared_->controls_mutex.lock();
  if (!lock) return fail(controls_poisoned());
  const auto it = shared_->resumes.find(std::string(transfer_id));
  return it == shared_->resumes.end() ? 0 : it->second;
}

// Replaces the whole entry, so a field the caller left at its default is reset too, including a
// bandwidth limit or a cancelled flag set earlier.
Result<void> TransferManager::set_control(std::string_view transfer_id,
                                          TransferControl control) const {
  auto lock = shared_->controls_mutex.lock();
  if (!lock) return fail(controls_poisoned());
  shared_->controls.insert_or_assign(std::string(transfer_id), control);
  return {};
}

// Forgets what is held in memory about a transfer: its control, its resume count and its last
// reported bytes. The stored row is not touched.
void TransferManager::Shared::remove_control(std::string_view transfer_id) {
  // Only the removal is at stake: a poisoned map keeps the entry and nobody is told.
  if (auto lock = controls_mutex.lock()) {
    controls.erase(std::string(transfer_id));
    resumes.erase(std::string(transfer_id));
  }
  // The controls lock is already released here. publish_reporter_progress takes this mutex while
  // holding the controls lock, so code that needs both must take them in that order or risk a
  // deadlock.
  std::lock_guard reported_lock(reported_mutex);
  reported_bytes.erase(std::string(transfer_id));
}

void TransferManager::Shared::note_reported(const TransferProgress& progress) {
  // The records of a moving transfer only: a final record would keep an entry nobody drops.
  if (progress.state != TransferProgressState::Running &&
      progress.state != TransferProgressState::Finalizing) {
    return;
  }
  std::lock_guard lock(reported_mutex);
  // Keeps the latest count, not the highest: a report of 5 after one of 8 leaves 5.
  reported_bytes.insert_or_assign(progress.transfer_id, progress.bytes_transferred);
}

std::optional<std::uint64_t> TransferManager::Shared::last_reported(
    std::string_view transfer_id) {
  std::lock_guard lock(reported_mutex);
  const auto it = reported_bytes.find(std::string(transfer_id));
  if (it == reported_bytes.end()) return std::nullopt;
  return it->second;
}

// Saves a new state and, when the transfer thereby stops as failed or paused, publishes its
// closing progress record. A missing row gives not_found. Success does not prove that the state
// was taken: a refusal by the store also returns success.
Result<void> TransferManager::set_state(std::string_view transfer_id,
                                        PersistedTransferState new_state,
                                        std::optional<std::string> error) const {
  auto loaded = shared_->store->load_transfer(transfer_id);
  if (!loaded) return fail(std::move(loaded.error()));
  if (!*loaded) return fail(CoreError::not_found());
  const state::PersistedTransfer& row = **loaded;
  // Compared with the row as loaded before the write, so marking an already paused transfer as
  // paused again publishes no second record.
  const bool stops_here = row.state != new_state && (new_state == PersistedTransferState::Failed ||
                                                     new_state == PersistedTransferState::Paused);
  // One statement that writes nothing but the state, so the bytes a checkpoint saved meanwhile
  // stay, and that refuses to leave completed or cancelled whoever loaded the row first.
  auto saved = shared_->store->save_transfer_state(transfer_id, new_state, error,
                                                   store_time_now(*shared_->clock));
  if (!saved) return fail(std::move(saved.error()));
  // The store refused the change. Nothing is cleaned up or published for a state that was not
  // entered, and a caller that must know the outcome has to reload the row, as complete_transfer
  // does.
  if (!*saved) return {};
  // Cancelled is left out on purpose of the flag: the control must outlive this write so that
  // other workers of the same job still find it cancelled at their next check.
  if (new_state == PersistedTransferState::Completed ||
      new_state == PersistedTransferState::Failed) {
    shared_->remove_control(transfer_id);
  }
  if (stops_here) {
    // The last record of a transfer that stops moving: without it, listeners that follow the
    // progress alone (the tray) would count the transfer as running for good. A pause shows the
    // count last reported: the row holds what was last saved, which a ranged download's
    // committed segments may trail by many megabytes, and the bar must not go back.
    const bool failed = new_state == PersistedTransferState::Failed;
    std::optional<std::uint64_t> reported;
    // Looked up only for a pause; on a failure remove_control has already erased the entry. With
    // 40 MB saved in the row and 64 MB last reported, the paused record shows 64 MB, and without a
    // report it shows 40.
    if (!failed) reported = shared_->last_reported(transfer_id);
    publish_progress(TransferProgress{
        .transfer_id = std::string(transfer_id),
        .state = failed ? TransferProgressState::Failed : TransferProgressState::Paused,
        .bytes_transferred = reported.value_or(row.transferred_bytes),
        .total_bytes = row.total_bytes,
        .speed_bps = 0,
        .eta_seconds = std::nullopt,
        .chunks_completed = 0,
        .chunks_total = 0,
    });
  }
  return {};
}

// Ends a job that gave up with an error. It returns nothing, so a failure to save the failed state
// is dropped.
void TransferManager::fail_transfer(std::string_view transfer_id, const CoreError& error) const {
  // A job stopped by the shutdown leaves its row as it is: the next start's recovery marks it.
  if (is_shut_down()) return;
  auto loaded = shared_->store->load_transfer(transfer_id);
  // A row that cannot be loaded does not end the call here; set_state below still makes its own
  // try.
  if (loaded && *loaded) {
    // An error arriving after completion must not touch the finished row.
    if ((*loaded)->state == PersistedTransferState::Completed) return;
    // The cancellation has already been saved and the job is ending, so the control kept for its
    // workers can go now.
    if ((*loaded)->state == PersistedTransferState::Cancelled) {
      shared_->remove_control(transfer_id);
      return;
    }
  }
  (void)set_state(transfer_id, PersistedTransferState::Failed, error.display());
}

// Success means that the transfer may go on. For a cancelled one the state is saved before the
// error is returned, so the row already tells of the cancellation when the job unwinds; if that
// save fails, the caller gets the save's error instead.
Result<void> TransferManager::check_cancelled(std::string_view transfer_id) const {
  auto control = control_for(transfer_id);
  if (!control) return fail(std::move(control.error()));
  if (!control->cancelled) return {};
  if (auto set = set_state(transfer_id, PersistedTransferState::Cancelled); !set) return set;
  return fail(CoreError::state(std::string(kTransferCancelled)));
}

// Finishes a transfer in a fixed order: cancellation check, final byte count, completed state,
// confirmation from the store, then the event and the last progress record. An error at one step
// leaves out the ones after it.
Result<void> TransferManager::complete_transfer(std::string_view transfer_id, std::uint64_t bytes,
                                                std::uint32_t chunks) const {
  if (auto c = check_cancelled(transfer_id); !c) return c;
  auto loaded = shared_->store->load_transfer(transfer_id);
  if (!loaded) return fail(std::move(loaded.error()));
  // The byte count needs its own save because set_state writes only the state. A missing row is
  // passed over here, and set_state then reports it as not_found.
  if (*loaded) {
    state::PersistedTransfer row = std::move(**loaded);
    row.transferred_bytes = bytes;
    row.updated_at = store_time_now(*shared_->clock);
    if (auto saved = shared_->store->save_transfer(row); !saved) return saved;
  }
  if (auto set = set_state(transfer_id, PersistedTransferState::Completed); !set) return set;
  // set_state returns success even when the store refused the change, so only the reloaded row
  // shows whether completed was taken.
  auto reread = shared_->store->load_transfer(transfer_id);
  if (!reread) return fail(std::move(reread.error()));
  if (!*reread || (*reread)->state != PersistedTransferState::Completed) {
    // A cancellation reached the row first (or the row went away): completed was refused.
    return fail(CoreError::state(std::string(kTransferCancelled)));
  }
  // Reached only after the row was read back as completed, so listeners and the event log are not
  // told of a completion that lost to a cancellation.
  record_event(transfer_id, TransferEventType::Completed, 0);
  publish_progress(TransferProgress{
      .transfer_id = std::string(transfer_id),
      .state = TransferProgressState::Completed,
      .bytes_transferred = bytes,
      .total_bytes = bytes,
      .speed_bps = 0,
      .eta_seconds = 0,
      .chunks_completed = chunks,
      .chunks_total = chunks,
  });
  return {};
}

// Best effort: the event needs the transfer's kind from its row, so without a readable row nothing
// is recorded, and a failure of the store is dropped. Callers cannot tell whether the event was
// written.
void TransferManager::record_event(std::string_view transfer_id, TransferEventType type,
                                   std::uint64_t bytes,
                                   std::optional<std::uint64_t> duration_ms) const {
  auto loaded = shared_->store->load_transfer(transfer_id);
  if (!loaded || !*loaded) return;
  std::optional<std::int64_t> duration;
  if (duration_ms) duration = saturate_i64(*duration_ms);
  (void)shared_->store->record_transfer_event(transfer_id, (*loaded)->kind, type,
                                              saturate_i64(bytes), duration);
}

// Brings the stored state in line with the paused flag. pause_transfer and resume_transfer change
// only the flag and record an event; the row turns to paused or running when this is called.
Result<void> TransferManager::mark_pause_state(std::string_view transfer_id) const {
  // Held across the read of the control and the write it decides, so that of the workers of one
  // attempt marking at once the last write follows the latest control any of them read.
  std::lock_guard lock(shared_->pause_marks_mutex);
  auto control = control_for(transfer_id);
  if (!control) return fail(std::move(control.error()));
  if (control->cancelled) return {};  // the cancellation writes its own state
  return set_state(transfer_id,
                   control->paused ? PersistedTransferState::Paused : PersistedTransferState::Running);
}

Result<void> TransferManager::pause_transfer(std::string_view transfer_id) const {
  {
    // One flag changed under one hold of the lock: a copy read before a cancellation and written
    // back after it would take the cancellation back.
    auto lock = shared_->controls_mutex.lock();
    if (!lock) return fail(controls_poisoned());
    // The index operator creates a default control when there is none, so a transfer can be paused
    // before anything else has set a control for it.
    shared_->controls[std::string(transfer_id)].paused = true;
  }
  record_event(transfer_id, TransferEventType::Paused, 0);
  return {};
}

Result<void> TransferManager::resume_transfer(std::string_view transfer_id) const {
  {
    auto lock = shared_->controls_mutex.lock();
    if (!lock) return fail(controls_poisoned());
    auto& control = shared_->controls[std::string(transfer_id)];
    // Counted only when a pause is really lifted: pause, resume, resume adds one, not two. The
    // count and the flag change under the same lock, so a reader cannot see the new count before
    // the flag is cleared unless it reads them in separate calls.
    if (control.paused) ++shared_->resumes[std::string(transfer_id)];
    control.paused = false;
  }
  record_event(transfer_id, TransferEventType::Resumed, 0);
  return {};
}

// Writes a failed try to two places, the transfer's row and a separate error record. The state is
// not changed here, since the retry loop decides only afterwards whether the transfer goes on.
Result<void> TransferManager::record_attempt_failure(std::string_view transfer_id,
                                                     std::uint32_t attempt,
                                                     const CoreError& error) const {
  auto loaded = shared_->store->load_transfer(transfer_id);
  if (!loaded) return fail(std::move(loaded.error()));
  const std::string display = error.display();
  // Without a row the update is skipped, but the error record below is still written.
  if (*loaded) {
    state::PersistedTransfer row = std::move(**loaded);
    const std::string now = store_time_now(*shared_->clock);
    // Set, not added to: the retry loop counts from 1 in each run, so the row shows the try number
    // within the latest run.
    row.attempts = attempt;
    row.last_retry_at = now;
    row.updated_at = now;
    row.error = display;
    if (auto saved = shared_->store->save_transfer(row); !saved) return saved;
  }
  state::TransferErrorRecord record;
  record.transfer_id = std::string(transfer_id);
  record.occurred_at = store_time_now(*shared_->clock);
  record.attempt = attempt;
  record.http_status = error.http_status();
  record.error_kind = std::string(error.kind_name());
  record.message = display;
  return shared_->store->record_transfer_error(record);
}

// ---- Progress -----------------------------------------------------------------------------------

void TransferManager::publish_progress(TransferProgress progress) const {
  // Must come before the send, which moves the record away.
  shared_->note_reported(progress);
  shared_->progress.send(std::move(progress));
}

// The path for reports that may arrive late. It checks the control first, so that a running report
// does not follow a pause or cancellation on the channel and make the transfer look active again.
// The record is dropped when the lock is poisoned.
void TransferManager::publish_reporter_progress(TransferProgress progress) const {
  auto lock = shared_->controls_mutex.lock();
  if (!lock) return;
  const auto it = shared_->controls.find(progress.transfer_id);
  if (it != shared_->controls.end()) {
    if (it->second.cancelled) return;
    // Only running reports are held back by a pause; a finalizing one still goes out.
    if (it->second.paused && progress.state == TransferProgressState::Running) return;
  }
  // Sent with the lock held: a pause or cancellation set after this read is published after it.
  shared_->note_reported(progress);
  shared_->progress.send(std::move(progress));
}

// Announces the closing phase. Both chunk fields get the same number, so every chunk shows as
// done, while bytes and total may differ; no remaining time is given.
void TransferManager::publish_finalizing(std::string_view transfer_id, std::uint64_t bytes,
                                         std::uint64_t total, std::uint32_t chunks) const {
  publish_progress(TransferProgress{
      .transfer_id = std::string(transfer_id),
      .state = TransferProgressState::Finalizing,
      .bytes_transferred = bytes,
      .total_bytes = total,
      .speed_bps = 0,
      .eta_seconds = std::nullopt,
      .chunks_completed = chunks,
      .chunks_total = chunks,
  });
}

Broadcast<TransferProgress>::Receiver TransferManager::subscribe() const {
  return shared_->progress.subscribe();
}

// Jobs, transfers and controls are read one after another, not as one snapshot, so a transfer that
// changes in between can appear with an older state beside a newer pause request.
Result<QueueStatus> TransferManager::queue_status() const {
  auto jobs = shared_->store->list_transfer_jobs();
  if (!jobs) return fail(std::move(jobs.error()));
  auto transfers = shared_->store->list_transfers();
  if (!transfers) return fail(std::move(transfers.error()));
  std::vector<std::string> pause_requested;
  {
    // Read after the rows: a pause that reached its check before the listing shows in its state,
    // one taken back since shows here.
    auto lock = shared_->controls_mutex.lock();
    if (!lock) return fail(controls_poisoned());
    for (const auto& [id, control] : shared_->controls) {
      if (control.paused) pause_requested.push_back(id);
    }
  }
  // Sorted so that the list does not depend on the map's own order; the controls lock is already
  // released by then.
  std::sort(pause_requested.begin(), pause_requested.end());
  return QueueStatus{std::move(*jobs), std::move(*transfers), std::move(pause_requested)};
}

}  // namespace lanternwick::transfer

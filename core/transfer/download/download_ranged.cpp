// The parallel ranged attempt: the missing segments cut into pieces of a few MiB, fetched in file
// order by a fixed set of worker threads (each request on its own connection and descriptor,
// written in place with pwrite), so the written run from byte 0 grows from the start and the
// digest follows it while the rest still arrives. A segment whose pieces are all written is handed
// to one committer, which syncs everything handed over since its last round at once and only then
// marks those segments in the resume manifest; a fresh part file gets its full length there too,
// beside the first pieces. Progress is reported and checkpointed by two background threads.

#include <fcntl.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/log/log.h"
#include "core/range_resume/manifest_file.h"
#include "core/range_resume/range_plan.h"
#include "core/transfer/download/attempt_validator.h"
#include "core/transfer/download/download_body_writer.h"
#include "core/transfer/download/download_bookkeeping.h"
#include "core/transfer/download/download_commit.h"
#include "core/transfer/download/download_digest.h"
#include "core/transfer/download/download_request.h"
#include "core/transfer/download/download_stream.h"
#include "core/transfer/download/file_errors.h"
#include "core/transfer/download/prefix_hasher.h"
#include "core/transfer/download/range_piece_queue.h"
#include "core/transfer/download/range_segment_committer.h"
#include "core/transfer/policy/clock_readings.h"
#include "core/transfer/queue/download_validator.h"
#include "core/transfer/queue/job_guards.h"
#include "core/transfer/queue/partial_download_path.h"
#include "core/transfer/queue/worker_set.h"

namespace lanternwick::transfer {

using range_resume::RangeResumeManifest;
using range_resume::RangeSegment;
using state::PersistedTransferState;
using state::TransferEventType;

namespace {

// How far beyond the hash a range worker may start a piece. In memory the transfer outruns the
// SHA-256 by far, and workers fetching bytes the hash reaches only later take the processors it
// needs (two dozen of them left it a fraction of one). A disk, slower than the hash, seldom fills it.
constexpr std::uint64_t kHashLead = 32 * 1024 * 1024;

// The reporter measures a new speed sample at most this often.
constexpr std::chrono::milliseconds kSpeedSampleInterval{250};

std::uint64_t to_u64_saturating(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

bool error_text_contains_cancelled(std::string_view text) {
  return text.find("cancelled") != std::string_view::npos;
}

// The counters the workers, the committer and the background threads of one attempt share.
struct RangedState {
  std::atomic<std::uint64_t> bytes_done{0};
  std::atomic<std::uint32_t> segments_done{0};
};

struct WorkerInputs {
  const TransferManager& manager;
  std::string_view transfer_id;
  std::string_view url;
  const std::filesystem::path& part_path;
  RangedState& shared;
  RangePieceQueue& pieces;
  RangeSegmentCommitter& committer;
  PrefixHasher* hasher;  // null without an expected digest
  std::uint64_t total;
  std::uint32_t segment_count;
  std::uint32_t worker_count;
  fs::FileOps& ops;
  // The version every piece of this attempt must come from, sent as If-Range once known.
  AttemptValidator& validator;
};

std::string range_text(const RangePiece& piece) {
  return "range " + std::to_string(piece.start) + "-" + std::to_string(piece.end);
}

// One piece: its request and its bytes written in place. The last piece of a segment hands the
// segment to the committer, which syncs and marks it.
Result<void> download_range_piece(const WorkerInputs& in, const RangePiece& piece,
                                  std::stop_token stop) {
  const TransferManager& manager = in.manager;
  const std::string_view id = in.transfer_id;
  Clock& clock = manager.clock();
  auto stopped = [&] { return stopped_job_error(manager, id); };

  auto control = manager.control_for(id);
  if (!control) return fail(std::move(control.error()));
  if (control->cancelled) return fail(CoreError::state(std::string(kTransferCancelled)));

  const std::optional<std::string> if_range = in.validator.if_range();
  auto response = send_or_cancel_select(
      manager, id, in.url, "bytes=" + std::to_string(piece.start) + "-" + std::to_string(piece.end),
      stop, if_range);
  if (!response) return fail(std::move(response.error()));
  const std::uint16_t status = response->status();
  // A whole reply naming the version asked for is a server that ignored the range: the check
  // below refuses it as such. Any other whole reply is another version.
  if (if_range && status == 200 && !in.validator.same_version(*response)) {
    return fail(in.validator.changed_whole());
  }
  if (status < 200 || status > 299) return fail(download_status_error(status));
  if (auto same = in.validator.check(*response); !same) return same;
  const auto content_range = content_range_text(*response);
  if (auto checked = check_range_response(status, content_range, response->content_length(),
                                          piece.start, piece.end, in.total, in.segment_count);
      !checked) {
    return checked;
  }

  auto file = fs::open_file(in.ops, in.part_path, O_WRONLY | O_NOFOLLOW);
  if (!file) return fail(file_error("open part file failed", file.error()));
  // Each block written goes to the digest too, which hashes it from memory.
  DownloadBodyWriter writer(*file, piece.start, in.hasher);
  const std::uint64_t end_exclusive = piece.end + 1;
  std::uint64_t position = piece.start;
  std::uint64_t reported = piece.start;  // the written end last told to the pieces
  Clock::SteadyTime last_data = clock.steady_now();

  auto on_chunk = [&](std::span<const std::byte> chunk) -> Result<void> {
    auto current = manager.control_for(id);
    if (!current) return fail(std::move(current.error()));
    // A paused transfer holds the chunk here, and this worker marks the row paused: while the
    // bytes flow, every worker is caught here rather than in a quiet spell's tick, so no one else
    // would.
    if (!current->cancelled && current->paused) {
      current = wait_while_paused(manager, id, stop);
      if (!current) return fail(std::move(current.error()));
    }
    if (current->cancelled) return fail(CoreError::state(std::string(kTransferCancelled)));
    const Clock::SteadyTime chunk_instant = clock.steady_now();
    last_data = chunk_instant;
    const std::uint64_t length = chunk.size();
    if (length > std::numeric_limits<std::uint64_t>::max() - position) {
      return fail(CoreError::state("download range write offset overflow"));
    }
    const std::uint64_t new_position = position + length;
    if (new_position > end_exclusive) {
      return fail(
          CoreError::server(status, range_text(piece) + " returned more bytes than requested"));
    }
    if (auto appended = writer.append(chunk); !appended) {
      return fail(file_error("write chunk failed", appended.error()));
    }
    position = new_position;
    in.shared.bytes_done.fetch_add(length, std::memory_order_relaxed);
    // Each block written lets the digest follow this piece while it still arrives, when it is the
    // lowest one: waiting for its last byte held the hash back by a whole piece.
    if (in.hasher != nullptr && writer.written_end() > reported) {
      reported = writer.written_end();
      in.hasher->advance(in.pieces.progress(piece, reported));
    }
    const auto credit = clock.steady_now() - chunk_instant;
    if (current->bandwidth_limit_bps) {
      // A limit of 0 paces nothing; it must not become 1 byte per second per worker.
      const std::uint64_t limit = *current->bandwidth_limit_bps;
      const std::uint64_t share =
          limit > 0 ? std::max<std::uint64_t>(limit / in.worker_count, 1) : 0;
      if (!pace_stream(clock, credit, share, length, stop)) return fail(stopped());
    } else if (const auto limit = manager.download_bandwidth_limit()) {
      if (!manager.download_limiter().acquire(*limit, length, credit, stop)) {
        return fail(stopped());
      }
    }
    return {};
  };

  auto on_tick = [&]() -> Result<void> {
    return check_quiet_download_body(manager, id, last_data, stop);
  };

  if (auto body = read_download_body(manager, id, *response, on_chunk, on_tick, stop); !body) {
    return body;
  }
  if (auto flushed = writer.flush(); !flushed) {
    return fail(file_error("flush part file failed", flushed.error()));
  }
  if (position != end_exclusive) {
    return fail(
        CoreError::network(range_text(piece) + " ended at byte " + std::to_string(position)));
  }
  // Start the piece on its way to the disk now, so the committer's sync finds little left; a hint
  // only, the committer's fdatasync is what makes it durable.
  (void)file->start_writeback(piece.start, end_exclusive - piece.start);

  const RangePieceQueue::Written written = in.pieces.written(piece);
  if (in.hasher != nullptr) in.hasher->advance(written.written_prefix);
  if (written.segment_complete) in.committer.hand_over(piece.segment.index);
  return {};
}

// Live progress of the attempt until `stop`: a Running record every progress interval, the speed
// smoothed over samples at least 250 ms apart. The last record goes out after the stop.
void report_range_progress(const TransferManager& manager, std::string_view transfer_id,
                           const RangedState& shared, std::uint64_t initial_bytes,
                           std::uint64_t total, std::uint32_t segment_count,
                           Clock::SteadyTime start, std::stop_token stop) {
  Clock& clock = manager.clock();
  Clock::SteadyTime last_sample = start;
  std::uint64_t last_sample_bytes = initial_bytes;
  std::uint64_t smoothed = 0;
  for (;;) {
    const std::uint64_t done = shared.bytes_done.load(std::memory_order_relaxed);
    const Clock::SteadyTime now = clock.steady_now();
    if (now - last_sample >= kSpeedSampleInterval) {
      const double seconds = seconds_between(last_sample, now);
      const std::uint64_t instant = to_u64_saturating(
          static_cast<double>(done > last_sample_bytes ? done - last_sample_bytes : 0) / seconds);
      smoothed = smoothed == 0 ? instant
                               : to_u64_saturating(0.4 * static_cast<double>(smoothed) +
                                                   0.6 * static_cast<double>(instant));
      last_sample = now;
      last_sample_bytes = done;
    }
    const double elapsed = std::max(seconds_between(start, now), 0.001);
    const std::uint64_t average = to_u64_saturating(
        static_cast<double>(done > initial_bytes ? done - initial_bytes : 0) / elapsed);
    const std::uint64_t speed = smoothed != 0 ? smoothed : average;
    std::optional<std::uint64_t> eta;
    if (speed > 0 && done <= total) eta = (total - done) / speed;
    manager.publish_reporter_progress(
        TransferProgress{.transfer_id = std::string(transfer_id),
                         .state = TransferProgressState::Running,
                         .bytes_transferred = done,
                         .total_bytes = total,
                         .speed_bps = speed,
                         .eta_seconds = eta,
                         .chunks_completed = shared.segments_done.load(std::memory_order_relaxed),
                         .chunks_total = segment_count});
    if (stop.stop_requested()) return;
    (void)clock.sleep_for(stop, manager.timings().progress_interval);
  }
}

// The stored progress, saved once per checkpoint interval until `stop`; failures are dropped.
void checkpoint_range_progress(const TransferManager& manager, std::string_view transfer_id,
                               const RangedState& shared, std::stop_token stop) {
  Clock& clock = manager.clock();
  for (;;) {
    (void)clock.sleep_for(stop, manager.timings().download_checkpoint_interval);
    if (stop.stop_requested()) return;
    (void)save_transferred_bytes(manager, transfer_id,
                                 shared.bytes_done.load(std::memory_order_relaxed));
  }
}

// A background thread of the attempt; its stop is requested and it is joined on destruction.
// Nothing escapes it: a background failure never fails the attempt.
class BackgroundThread {
 public:
  template <class F>
  explicit BackgroundThread(F body)
      : thread_([body = std::move(body)](std::stop_token stop) mutable {
          try {
            body(stop);
          } catch (...) {
          }
        }) {}
  void stop_and_join() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::jthread thread_;
};

// The part file's length, or none when it is missing or cannot be looked at.
std::optional<std::uint64_t> part_length(fs::FileOps& ops, const std::filesystem::path& path) {
  auto file = fs::open_file(ops, path, O_RDONLY | O_NOFOLLOW);
  if (!file) return std::nullopt;
  auto size = file->size();
  if (!size) return std::nullopt;
  return *size;
}

// A new part file and manifest: the empty part file first, then the fresh manifest, its name made
// durable by a sync of the folder. The committer gives the file its full length beside the first
// pieces. A crash in between can leave an empty or short part file, or one of full length, but
// always beside a manifest, never a full-length zero-filled file without one, which the
// single-stream path would take as a finished download.
Result<RangeResumeManifest> start_over(const std::filesystem::path& part_path,
                                       const std::filesystem::path& manifest_path,
                                       std::uint64_t total, std::uint64_t segment_size,
                                       fs::FileOps& ops) {
  discard_part_files(part_path, ops);
  auto file = fs::open_file(ops, part_path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
  if (!file) return fail(file_error("open part file failed", file.error()));
  auto plan = range_resume::plan_range_segments(total, segment_size);
  if (!plan) return fail(std::move(plan.error()));
  if (auto written = range_resume::write_range_manifest(manifest_path, *plan, ops); !written) {
    return fail(std::move(written.error()));
  }
  // On a file system that logs per file, the reserved length could outlive a power cut that loses
  // the manifest's new name. The folder sync makes the name durable before the length exists; a
  // file system that cannot sync a folder only loses that guarantee.
  sync_folder_of(part_path, ops);
  return std::move(*plan);
}

}  // namespace

Result<void> download_ranged(const TransferManager& manager, std::string_view transfer_id,
                             const std::filesystem::path& destination, std::string_view url,
                             std::uint64_t total, const std::optional<std::string>& expected_sha256,
                             std::stop_token stop, fs::FileOps& ops) {
  if (auto checked = manager.check_cancelled(transfer_id); !checked) return checked;
  if (auto set = manager.set_state(transfer_id, PersistedTransferState::Running); !set) {
    return set;
  }
  manager.record_event(transfer_id, TransferEventType::Started, 0);

  const std::filesystem::path part_path = partial_download_path(destination, transfer_id);
  const std::filesystem::path manifest_path = range_resume::range_manifest_path(part_path);
  const DownloadTuning& tuning = manager.download_tuning();
  const std::uint64_t segment_size =
      range_resume::range_segment_size(tuning.range_chunk_size, total);
  const std::uint32_t worker_count = range_resume::range_worker_count(tuning.range_workers);

  auto loaded = range_resume::load_range_manifest(manifest_path, ops);
  if (!loaded) return fail(std::move(loaded.error()));
  std::optional<RangeResumeManifest> record;
  std::optional<std::string> if_range;
  std::optional<std::uint64_t> reserve_length;
  if (*loaded && part_length(ops, part_path) == total && (*loaded)->matches(total, segment_size)) {
    record = std::move(**loaded);
    if_range = load_download_validator(part_path, ops);
  } else {
    auto fresh = start_over(part_path, manifest_path, total, segment_size, ops);
    if (!fresh) return fail(std::move(fresh.error()));
    record = std::move(*fresh);
    reserve_length = total;
  }

  const std::uint32_t n = record->segment_count();
  const std::uint64_t initial_bytes = record->completed_bytes();
  const std::uint32_t initial_count = record->completed_count();
  std::vector<RangeSegment> pending;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (record->is_completed(i)) continue;
    auto bounds = record->segment_bounds(i);
    if (!bounds) return fail(std::move(bounds.error()));
    pending.push_back(*bounds);
  }
  RangedState shared;

  if (auto saved = save_transferred_bytes(manager, transfer_id, initial_bytes); !saved) {
    return saved;
  }

  shared.bytes_done = initial_bytes;
  shared.segments_done = initial_count;
  RangePieceQueue pieces(std::move(pending), total);
  RangeSegmentCommitter committer(
      part_path, manifest_path, std::move(*record), ops, [&](const RangeSegment& segment) {
        (void)manager.store().record_transfer_event(transfer_id, state::TransferKind::Download,
                                                    TransferEventType::ChunkCompleted,
                                                    segment.end - segment.start + 1, std::nullopt);
        shared.segments_done.fetch_add(1, std::memory_order_relaxed);
      },
      reserve_length);
  std::optional<PrefixHasher> hasher;
  if (expected_sha256) {
    hasher.emplace(part_path, ops, manager.ranged_digest_progress());
    hasher->advance(pieces.written_prefix());
  }
  Clock& clock = manager.clock();
  const Clock::SteadyTime start = clock.steady_now();
  BackgroundThread reporter([&](std::stop_token stop_reporting) {
    report_range_progress(manager, transfer_id, shared, initial_bytes, total, n, start,
                          stop_reporting);
  });
  BackgroundThread checkpointer([&](std::stop_token stop_checkpoints) {
    checkpoint_range_progress(manager, transfer_id, shared, stop_checkpoints);
  });

  AttemptValidator validator(part_path, std::move(if_range), ops);
  // Worker phase: the committer, and at most worker_count threads each taking the next piece
  // until none is left or the set is aborted; the first failure aborts the rest and is the
  // attempt's error. The committer is closed once every piece worker has ended, and still
  // commits what was handed over before (a later attempt then has less to fetch).
  const WorkerInputs inputs{manager,   transfer_id, url,           part_path,
                            shared,    pieces,      committer,     hasher ? &*hasher : nullptr,
                            total,     n,           worker_count,  ops,
                            validator};
  std::optional<CoreError> first_error;
  {
    std::mutex room_gate;  // outlives the workers
    WorkerSet<std::monostate> workers(stop);
    struct CloseCommitter {
      RangeSegmentCommitter& committer;
      ~CloseCommitter() { committer.close(); }
    } close_committer{committer};  // before the set joins its threads, whatever way this leaves

    const std::size_t committer_index =
        workers.spawn([&](std::stop_token) -> Result<std::monostate> {
          if (auto committed = committer.run(); !committed)
            return fail(std::move(committed.error()));
          return std::monostate{};
        });
    const std::size_t threads = std::min<std::size_t>(worker_count, pieces.piece_count());
    for (std::size_t t = 0; t < threads; ++t) {
      workers.spawn([&](std::stop_token worker_stop) -> Result<std::monostate> {
        for (;;) {
          if (worker_stop.stop_requested()) return std::monostate{};
          std::optional<RangePiece> piece;
          if (hasher) {
            // One worker at a time waits for the hash, holding the next piece; the others queue
            // behind it for theirs, asleep.
            std::lock_guard gate(room_gate);
            piece = pieces.take();
            if (piece) hasher->wait_for_room(piece->start, kHashLead, worker_stop);
          } else {
            piece = pieces.take();
          }
          if (!piece || worker_stop.stop_requested()) return std::monostate{};
          if (auto done = download_range_piece(inputs, *piece, worker_stop); !done) {
            return fail(std::move(done.error()));
          }
        }
      });
    }
    std::size_t pieces_ended = 0;
    if (threads == 0) committer.close();
    while (auto outcome = workers.wait_any()) {
      if (outcome->index != committer_index && ++pieces_ended == threads) committer.close();
      if (outcome->result) continue;
      if (!first_error) {
        first_error = outcome->join_error
                          ? CoreError::state("task join failed: " + *outcome->join_error)
                          : outcome->result.error();
      }
      workers.abort_all();
    }
  }
  const std::uint64_t duration = std::max<std::uint64_t>(
      static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - start)
              .count()),
      1);
  reporter.stop_and_join();
  checkpointer.stop_and_join();

  if (validator.changed()) {
    // The bytes kept belong to another version of the object: the next attempt starts over.
    discard_part_files(part_path, ops);
    (void)save_transferred_bytes(manager, transfer_id, 0);
    log::warn(kTransferLogTarget, "object changed since the partial download; restarting",
              {{"transfer_id", transfer_id}});
    const bool cancelled = first_error && first_error->is(ErrorKind::State) &&
                           error_text_contains_cancelled(first_error->message());
    if (!cancelled) first_error = object_changed_error();
  }
  if (first_error) {
    if (first_error->is(ErrorKind::State) &&
        error_text_contains_cancelled(first_error->message())) {
      if (auto set = manager.set_state(transfer_id, PersistedTransferState::Cancelled); !set) {
        return set;
      }
    }
    return fail(std::move(*first_error));
  }

  if (expected_sha256) {
    auto computed = hasher->finish(
        [&]() -> Result<void> {
          auto passed = wait_while_paused(manager, transfer_id, stop);
          if (!passed) return fail(std::move(passed.error()));
          return {};
        },
        stop);
    hasher.reset();
    if (!computed) return fail(std::move(computed.error()));
    if (auto verified = verify_download_digest(*expected_sha256, *computed); !verified) {
      discard_part_files(part_path, ops);
      return verified;
    }
  }

  if (auto checked = manager.check_cancelled(transfer_id); !checked) return checked;
  if (auto committed = commit_download(part_path, destination, ops); !committed) return committed;
  range_resume::remove_range_manifest(manifest_path, ops);
  remove_download_validator(part_path, ops);

  const std::uint64_t done = shared.bytes_done.load();
  const double elapsed = std::max(seconds_between(start, clock.steady_now()), 0.001);
  const std::uint64_t average = to_u64_saturating(static_cast<double>(done) / elapsed);
  (void)save_transferred_bytes(manager, transfer_id, total);
  if (auto set = manager.set_state(transfer_id, PersistedTransferState::Completed); !set) {
    return set;
  }
  auto row = manager.store().load_transfer(transfer_id);
  if (!row) return fail(std::move(row.error()));
  if (*row && (*row)->state == PersistedTransferState::Completed) {
    manager.record_event(transfer_id, TransferEventType::Completed,
                         done > initial_bytes ? done - initial_bytes : 0, duration);
    manager.publish_progress(TransferProgress{.transfer_id = std::string(transfer_id),
                                              .state = TransferProgressState::Completed,
                                              .bytes_transferred = total,
                                              .total_bytes = total,
                                              .speed_bps = average,
                                              .eta_seconds = 0,
                                              .chunks_completed = n,
                                              .chunks_total = n});
    return {};
  }
  // A cancellation won the race with the commit: the file must not stay behind a cancelled row.
  (void)ops.unlink(destination);
  return fail(CoreError::state(std::string(kTransferCancelled)));
}

}  // namespace lanternwick::transfer

/*
 * Runs one download attempt: download_to_file checks the cancellation and the URL, then hands
 * large files that allow ranges to download_ranged and the rest to a StreamAttempt. The attempt
 * measures the part file on disk and, from that length, commits it as it stands, resumes it with a
 * Range request, or discards it and starts from zero. The body passes through on_chunk, which
 * obeys pause, cancel and bandwidth limits, into a writer that also carries the digest. An
 * expected digest is verified and the part file synced before it is moved into place, and only
 * then is the transfer marked completed.
 */
#include "core/transfer/download/download_stream.h"

#include <fcntl.h>

#include <cerrno>
#include <limits>
#include <utility>
#include <vector>

#include "core/log/log.h"
#include "core/range_resume/manifest_file.h"
#include "core/transfer/download/attempt_validator.h"
#include "core/transfer/download/download_body_writer.h"
#include "core/transfer/download/download_bookkeeping.h"
#include "core/transfer/download/download_commit.h"
#include "core/transfer/download/download_digest.h"
#include "core/transfer/download/download_request.h"
#include "core/transfer/download/file_errors.h"
#include "core/transfer/policy/clock_readings.h"
#include "core/transfer/policy/speed_sampler.h"
#include "core/transfer/queue/download_validator.h"
#include "core/transfer/queue/job_guards.h"
#include "core/transfer/queue/partial_download_path.h"
#include "core/url/policy.h"

namespace lanternwick::transfer {

using state::PersistedTransferState;
using state::TransferEventType;

namespace {

// A checkpoint is due once more than this many bytes arrived since the last one (16 MiB)...
constexpr std::uint64_t kCheckpointBytes = 16777215;
// ...and the speed of the live progress is measured over this window.
constexpr std::chrono::nanoseconds kSpeedWindow =
    std::chrono::seconds(2) + std::chrono::nanoseconds(500000000);

// Comparing b with the room left above a keeps the sum from wrapping: with a at max - 5 and b at
// 10, 10 > 5 gives max, where a + b would wrap to 4.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Converting a double outside the target range is undefined behaviour, so both ends are caught
// first. The negated comparison also sends NaN to 0, and the upper literal rounds to 2^64 as a
// double, so whatever gets past it fits.
std::uint64_t to_u64_saturating(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// Rounds down to whole milliseconds, so 1.9 ms gives 1. A `to` that is not later gives 0 instead
// of a negative count cast to a huge one.
std::uint64_t millis_between(Clock::SteadyTime from, Clock::SteadyTime to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// The length of the file at `path`, 0 when it is missing or cannot be looked at.
std::uint64_t part_length(fs::FileOps& ops, const std::filesystem::path& path) {
  auto file = fs::open_file(ops, path, O_RDONLY | O_NOFOLLOW);
  if (!file) return 0;
  auto size = file->size();
  return size ? *size : 0;
}

// Whether a resume manifest may lie beside a part file. Only a plain "no such file" says no: a
// check that fails for any other reason counts as a manifest, so that a full-length part file of
// a ranged download (zero-filled where segments are missing) is never taken as finished.
bool manifest_may_exist(fs::FileOps& ops, const std::filesystem::path& manifest_path) {
  auto file = fs::open_file(ops, manifest_path, O_RDONLY | O_NOFOLLOW);
  if (file) return true;
  return file.error() != ENOENT && file.error() != ENOTDIR;
}

// State of one single-stream attempt. It keeps references and views of the caller's arguments, so
// these must outlive it; download_to_file keeps it on the stack and runs it once.
class StreamAttempt {
 public:
  StreamAttempt(const TransferManager& manager, std::string_view transfer_id,
                const std::filesystem::path& destination, std::string_view url, std::uint64_t total,
                const std::optional<std::string>& expected_sha256, std::stop_token stop,
                fs::FileOps& ops)
      : manager_(manager),
        id_(transfer_id),
        destination_(destination),
        url_(url),
        total_(total),
        expected_(expected_sha256),
        stop_(std::move(stop)),
        ops_(ops),
        clock_(manager.clock()),
        part_path_(partial_download_path(destination, transfer_id)),
        manifest_path_(range_resume::range_manifest_path(part_path_)) {}

  Result<void> run();

 private:
  Result<void> finish_found_part();
  Result<void> restart(fs::File& file, std::string_view warning);
  Result<std::optional<Sha256Digest>> digest_of_existing(std::uint64_t resume_offset);
  Result<void> fetch_body(api::Response& response, fs::File& file, std::uint64_t resume_offset);
  Result<void> complete(std::uint64_t event_bytes, std::uint64_t duration_ms, std::uint32_t chunks);
  Result<void> hold_paused_chunk();
  CoreError discard_part(fs::File& file, CoreError error);
  CoreError cancel_now();
  CoreError stopped() const { return stopped_job_error(manager_, id_); }

  const TransferManager& manager_;
  const std::string_view id_;
  const std::filesystem::path& destination_;
  const std::string_view url_;
  const std::uint64_t total_;
  const std::optional<std::string>& expected_;
  const std::stop_token stop_;
  fs::FileOps& ops_;
  Clock& clock_;
  // manifest_path_ is built from part_path_, and members are initialised in declaration order, so
  // part_path_ must stay declared first.
  const std::filesystem::path part_path_;
  const std::filesystem::path manifest_path_;
  // Set by restart. Once true, a 416 is final and a 200 no longer triggers a restart, so these
  // replies cannot keep run looping.
  bool restarted_ = false;
};

// Each pass measures the part file afresh, opens it and sends at most one request. After a restart
// the loop continues, and with the part file gone the next pass asks for the whole object without
// a Range; the other outcomes return.
Result<void> StreamAttempt::run() {
  for (;;) {
    const std::uint64_t existing = part_length(ops_, part_path_);
    // The test for a non-zero total keeps a missing part file, which also measures 0, from passing
    // as a finished download of size zero.
    if (existing == total_ && total_ != 0 && !manifest_may_exist(ops_, manifest_path_)) {
      return finish_found_part();
    }

    // A length of 0 also stands for a part file that could not be opened or measured, so O_TRUNC
    // makes the file really start empty. With any other length the bytes are kept for the resume.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | (existing == 0 ? O_TRUNC : 0);
    auto file = fs::open_file(ops_, part_path_, flags, 0644);
    if (!file) {
      return fail(CoreError::io("open part file failed: " + fs::errno_text(file.error())));
    }
    // A shorter part file beside a manifest is a ranged attempt's that ended before the file had
    // its full length: its bytes lie where their pieces go, with holes before its end, so
    // resuming from its length would keep the holes.
    if (existing > 0 && existing < total_ && manifest_may_exist(ops_, manifest_path_)) {
      if (auto restarted = restart(*file, "discarded a short ranged partial download");
          !restarted) {
        return restarted;
      }
      continue;
    }

    std::optional<std::string> range;
    std::optional<std::string> recorded;
    if (existing > 0) {
      // The length is also the offset of the first missing byte: 1000 bytes on disk, numbered 0 to
      // 999, ask for "bytes=1000-".
      range = "bytes=" + std::to_string(existing) + "-";
      // A changed object answers 200 with its new body, which restarts below.
      recorded = load_download_validator(part_path_, ops_);
    }
    AttemptValidator validator(part_path_, std::move(recorded), ops_);
    auto response =
        send_or_cancel_select(manager_, id_, url_, std::move(range), stop_, validator.if_range());
    if (!response) return fail(std::move(response.error()));

    const std::uint16_t status = response->status();
    if (status == 416) {
      // Without a Range, or after a restart, starting over cannot help, so the 416 is returned.
      // Otherwise the part file may reach to or past the object's end, such as 1200 bytes kept of
      // a 1000-byte object, and dropping it lets the next request go without a range.
      if (existing == 0 || restarted_) {
        return fail(CoreError::server(416, "range not satisfiable"));
      }
      if (auto restarted = restart(*file, "discarded stale partial download after HTTP 416");
          !restarted) {
        return restarted;
      }
      continue;
    }
    // A 200 carries the object from byte 0. Written at offset `existing` it would put every byte
    // in the wrong place, so this reply is dropped and a new request goes out once the part file
    // is gone.
    if (status == 200 && existing > 0 && !restarted_) {
      if (auto restarted = restart(*file, "server ignored resume Range; restarting from zero");
          !restarted) {
        return restarted;
      }
      continue;
    }
    if (status < 200 || status > 299) return fail(download_status_error(status));

    // Has to come before the range check, where total_ - 1 would wrap to 2^64 - 1 for a zero size.
    if (total_ == 0) return fail(CoreError::invalid_input("download size must be non-zero"));
    // A resume answered from another version (If-Range dropped on the way) shows in its ETag.
    if (auto same = validator.check(*response); !same) {
      log::warn(kTransferLogTarget, "object changed since the partial download; restarting",
                {{"transfer_id", id_}});
      return fail(discard_part(*file, std::move(same.error())));
    }
    const auto content_range = content_range_text(*response);
    // The expected span runs from the first missing byte through the last one, both inclusive: a
    // 5000-byte file with 1000 bytes on disk is checked as 1000 to 4999 of 5000.
    if (auto checked = check_range_response(status, content_range, response->content_length(),
                                            existing, total_ - 1, total_, 1);
        !checked) {
      return checked;
    }
    return fetch_body(*response, *file, existing);
  }
}

// A part file of the full length with no manifest beside it is a finished download whose commit
// did not happen: verify it and commit it without asking the server for anything.
Result<void> StreamAttempt::finish_found_part() {
  if (expected_) {
    // Hashing a large file takes time, so the pause checkpoint goes along as a callback. The value
    // wait_while_paused returns is not needed here; only its error is passed on, to end the
    // hashing.
    auto digest = hash_existing_file(
        part_path_,
        [this]() -> Result<void> {
          auto passed = wait_while_paused(manager_, id_, stop_);
          if (!passed) return fail(std::move(passed.error()));
          return {};
        },
        stop_, ops_);
    if (!digest) return fail(std::move(digest.error()));
    // A mismatch deletes the file. If it stayed, the next attempt would find it at full length
    // again and fail here in the same way.
    if (auto verified = verify_download_digest(*expected_, *digest); !verified) {
      (void)ops_.unlink(part_path_);
      return verified;
    }
  }
  // Asked again after the hashing, during which a cancellation may have come in, and before the
  // move makes the file visible at the destination.
  if (auto checked = manager_.check_cancelled(id_); !checked) return checked;
  if (auto synced = sync_download_part(part_path_, ops_); !synced) {
    // The file has its full length, so if it stayed after a failed sync the next attempt would
    // take it for a finished download.
    discard_part_files(part_path_, ops_);
    return synced;
  }
  if (auto moved = move_download_into_place(part_path_, destination_, ops_); !moved) return moved;
  // The validator record goes only after the move has succeeded, so a failed move leaves it beside
  // the part file.
  remove_download_validator(part_path_, ops_);
  if (auto saved = save_transferred_bytes(manager_, id_, total_); !saved) return saved;
  // No body was received in this attempt, so the event counts 0 bytes, with the same 1 ms minimum
  // that fetch_body uses.
  return complete(0, 1, 1);
}

// Throws away the part file and the progress recorded for it, so that the next pass of run starts
// from zero. The caller must continue its loop afterwards, because `file` is closed here.
Result<void> StreamAttempt::restart(fs::File& file, std::string_view warning) {
  file.close();
  discard_part_files(part_path_, ops_);
  if (auto discarded = manager_.discard_stale_partial(id_); !discarded) return discarded;
  // Publishes the drop to 0 at once; otherwise the discarded bytes would stay the last published
  // progress until the first new chunk.
  manager_.publish_progress(TransferProgress{.transfer_id = std::string(id_),
                                             .state = TransferProgressState::Running,
                                             .bytes_transferred = 0,
                                             .total_bytes = total_,
                                             .speed_bps = 0,
                                             .eta_seconds = std::nullopt,
                                             .chunks_completed = 0,
                                             .chunks_total = 0});
  restarted_ = true;
  log::warn(kTransferLogTarget, warning, {{"transfer_id", id_}, {"path", part_path_.string()}});
  return {};
}

// The SHA-256 state of the bytes already in the part file, read back through the pause
// checkpoint. None when there is no expected digest: nothing would ever look at it.
Result<std::optional<Sha256Digest>> StreamAttempt::digest_of_existing(std::uint64_t resume_offset) {
  if (!expected_) return std::optional<Sha256Digest>();
  Sha256Digest digest;
  if (resume_offset == 0) return std::optional<Sha256Digest>(std::move(digest));
  // run opened the part file write-only, so reading it back needs a descriptor of its own.
  auto file = fs::open_file(ops_, part_path_, O_RDONLY | O_NOFOLLOW);
  if (!file) {
    return fail(CoreError::io("reopen part file failed: " + fs::errno_text(file.error())));
  }
  (void)file->advise_sequential();
  std::vector<std::byte> buffer(kHashBufferSize);
  // Reads to the end of the file, whose length run measured as resume_offset. fetch_body creates
  // the writer only after this returns, so the state covers the old bytes and none of the new
  // ones.
  for (;;) {
    if (auto passed = wait_while_paused(manager_, id_, stop_); !passed) {
      return fail(std::move(passed.error()));
    }
    auto n = file->read(buffer);
    if (!n) return fail(CoreError::io("hash existing part failed: " + fs::errno_text(n.error())));
    if (*n == 0) break;
    digest.update(std::span<const std::byte>(buffer).first(*n));
  }
  return std::optional<Sha256Digest>(std::move(digest));
}

// Ends the attempt with `error`, keeping nothing of the part file: its bytes cannot be trusted.
CoreError StreamAttempt::discard_part(fs::File& file, CoreError error) {
  // The stored count goes back to 0 along with the file. A failure to save it is ignored, so the
  // caller still gets the error that ended the attempt.
  file.close();
  discard_part_files(part_path_, ops_);
  (void)save_transferred_bytes(manager_, id_, 0);
  return error;
}

// Gives the error to end the body with: "transfer cancelled" once the state is stored, or the
// error of set_state when it could not be.
CoreError StreamAttempt::cancel_now() {
  if (auto set = manager_.set_state(id_, PersistedTransferState::Cancelled); !set) {
    return std::move(set.error());
  }
  return CoreError::state(std::string(kTransferCancelled));
}

// A chunk arrived while the transfer is paused: it is held (and the transfer marked paused) until
// the pause ends.
Result<void> StreamAttempt::hold_paused_chunk() {
  if (auto set = manager_.mark_pause_state(id_); !set) return set;
  for (;;) {
    // A false return means the stop token fired during the sleep, so a stop does not wait for the
    // pause to end.
    if (!clock_.sleep_for(stop_, manager_.timings().paused_data_poll)) return fail(stopped());
    auto control = manager_.control_for(id_);
    if (!control) return fail(std::move(control.error()));
    if (control->cancelled) return fail(cancel_now());
    if (!control->paused) break;
  }
  // The same call that marked the pause now marks its end, since the control no longer says
  // paused.
  return manager_.mark_pause_state(id_);
}

// Receives the body and commits the file. The callbacks below share written, pending,
// last_checkpoint and last_data by reference: on_chunk advances them, checkpoint stores the
// progress, and on_tick watches last_data while nothing arrives.
Result<void> StreamAttempt::fetch_body(api::Response& response, fs::File& file,
                                       std::uint64_t resume_offset) {
  if (resume_offset > 0) {
    if (auto saved = save_transferred_bytes(manager_, id_, resume_offset); !saved) return saved;
  }
  auto digest = digest_of_existing(resume_offset);
  if (!digest) return fail(std::move(digest.error()));

  const std::uint16_t status = response.status();
  const std::uint64_t start_offset = resume_offset;
  std::uint64_t written = resume_offset;
  std::uint64_t pending = 0;
  // Taken after the old bytes were hashed, so that time neither lowers the measured speed nor
  // lengthens the recorded duration.
  const Clock::SteadyTime body_start = clock_.steady_now();
  Clock::SteadyTime last_checkpoint = body_start;
  Clock::SteadyTime last_data = body_start;
  SpeedSampler sampler(kSpeedWindow);
  // The first sample is the resume offset rather than 0; otherwise resuming at 1 GB would look
  // like 1 GB received at once.
  sampler.record(body_start, written);
  DownloadBodyWriter writer(file, resume_offset, std::move(*digest));
  const std::chrono::nanoseconds checkpoint_interval =
      manager_.timings().download_checkpoint_interval;

  auto checkpoint = [&](Clock::SteadyTime now) -> Result<void> {
    // Stored progress never runs ahead of the bytes in the file.
    if (auto flushed = writer.flush(); !flushed) {
      return fail(file_error("write chunk failed", flushed.error()));
    }
    // The event carries the bytes since the last checkpoint, the saved count the position in the
    // file: resumed at 1000 with 500 new bytes, the first checkpoint records 500 and saves 1500.
    manager_.record_event(id_, TransferEventType::ChunkCompleted, pending);
    if (auto saved = save_transferred_bytes(manager_, id_, written); !saved) return saved;
    pending = 0;
    last_checkpoint = now;
    return {};
  };

  auto on_chunk = [&](std::span<const std::byte> chunk) -> Result<void> {
    auto control = manager_.control_for(id_);
    if (!control) return fail(std::move(control.error()));
    if (control->cancelled) return fail(cancel_now());
    if (control->paused) {
      if (auto held = hold_paused_chunk(); !held) return held;
      // Read again because the bandwidth limit may have changed during the pause.
      control = manager_.control_for(id_);
      if (!control) return fail(std::move(control.error()));
    }
    const Clock::SteadyTime chunk_start = clock_.steady_now();
    // Taken after any hold, so a pause does not count towards the quiet time that on_tick checks.
    last_data = chunk_start;
    const std::uint64_t length = chunk.size();
    // Tested by subtraction before the sum is made, because a wrapped new_written could slip under
    // the size check below.
    if (length > std::numeric_limits<std::uint64_t>::max() - written) {
      return fail(CoreError::state("download byte counter overflow"));
    }
    const std::uint64_t new_written = written + length;
    // Refused before the append, so the excess never reaches the part file: with a total of 100
    // and 90 written, a chunk of 20 gives 110 and ends the body.
    if (new_written > total_) {
      return fail(CoreError::server(status, "download returned more data than declared (" +
                                                std::to_string(new_written) + " > " +
                                                std::to_string(total_) + ")"));
    }
    if (auto appended = writer.append(chunk); !appended) {
      return fail(file_error("write chunk failed", appended.error()));
    }
    const auto credit = clock_.steady_now() - chunk_start;
    // A limit set on the transfer itself takes the place of the manager-wide one, whose limiter is
    // then not asked. Either way the time spent on the append is passed along as credit.
    if (control->bandwidth_limit_bps) {
      if (!pace_stream(clock_, credit, *control->bandwidth_limit_bps, length, stop_)) {
        return fail(stopped());
      }
    } else if (const auto limit = manager_.download_bandwidth_limit()) {
      if (!manager_.download_limiter().acquire(*limit, length, credit, stop_)) {
        return fail(stopped());
      }
    }
    // Advanced only after the append and the pacing. A stop during the pacing leaves the count one
    // chunk behind, which does not affect a resume, since run goes by the file's length.
    written = new_written;
    pending = saturating_add(pending, length);

    const Clock::SteadyTime now = clock_.steady_now();
    // The comparison is strict and the constant is 2^24 - 1, so 16777216 pending bytes are due and
    // 16777215 are not. The interval makes slow transfers store progress too.
    if (pending > kCheckpointBytes || now - last_checkpoint >= checkpoint_interval) {
      if (auto saved = checkpoint(now); !saved) return saved;
    }

    sampler.record(now, written);
    const std::uint64_t rate = sampler.bytes_per_second();
    // The floor of one millisecond avoids a division by zero when the first chunk arrives at once:
    // 1000 bytes then count as 1000000 bytes per second.
    const double elapsed = std::max(seconds_between(body_start, now), 0.001);
    const std::uint64_t average = to_u64_saturating(
        static_cast<double>(written > start_offset ? written - start_offset : 0) / elapsed);
    // The average since the start of the body stands in while the window yields no rate.
    const std::uint64_t speed = rate != 0 ? rate : average;
    std::optional<std::uint64_t> eta;
    // Whole seconds, rounded down: 10 bytes left at 4 bytes per second give 2. Without a speed the
    // estimate stays empty.
    if (speed != 0 && written <= total_) eta = (total_ - written) / speed;
    manager_.publish_progress(TransferProgress{.transfer_id = std::string(id_),
                                               .state = TransferProgressState::Running,
                                               .bytes_transferred = written,
                                               .total_bytes = total_,
                                               .speed_bps = speed,
                                               .eta_seconds = eta,
                                               .chunks_completed = 0,
                                               .chunks_total = 0});
    return {};
  };

  auto on_tick = [&]() -> Result<void> {
    return check_quiet_download_body(manager_, id_, last_data, stop_);
  };

  // Whatever arrived stays in the part file for the next attempt to resume from, unless a sync
  // behind the writer failed: then nothing of it can be trusted.
  auto keep_for_resume = [&](CoreError error) -> CoreError {
    (void)writer.flush();
    if (!writer.finish_syncing()) return discard_part(file, std::move(error));
    return error;
  };
  if (auto body = read_download_body(manager_, id_, response, on_chunk, on_tick, stop_); !body) {
    return fail(keep_for_resume(std::move(body.error())));
  }

  const Clock::SteadyTime body_end = clock_.steady_now();
  const std::uint64_t duration = std::max<std::uint64_t>(millis_between(body_start, body_end), 1);
  const std::uint64_t attempt_bytes = written > start_offset ? written - start_offset : 0;
  // Stores what arrived since the last checkpoint. It comes before the length check, so a body
  // that ended early has its progress saved as well.
  if (pending != 0) {
    if (auto saved = checkpoint(body_end); !saved) return saved;
  }
  // on_chunk refuses anything above total_, so a difference here means the body fell short.
  if (written != total_) {
    return fail(keep_for_resume(CoreError::network("download ended early at " +
                                                   std::to_string(written) + " of " +
                                                   std::to_string(total_) + " bytes")));
  }

  if (auto flushed = writer.flush(); !flushed) {
    return fail(file_error("flush part file failed", flushed.error()));
  }
  if (expected_) {
    auto computed = writer.finish_digest();
    if (!computed) return fail(std::move(computed.error()));
    // A mismatch returns with the part file still in place. At full length and without a manifest,
    // the next attempt takes it to finish_found_part, which hashes the bytes on disk and deletes
    // them if they fail again.
    if (auto verified = verify_download_digest(*expected_, *computed); !verified) {
      return verified;
    }
  }
  // A failed sync spoils the part file: the kernel reports lost write-back once and marks those
  // pages clean, so a later sync succeeds and the file's length promises bytes it may not hold.
  // The final sync goes through the writer's own descriptor, which has seen every write.
  if (auto synced = writer.finish_syncing(); !synced) {
    return fail(discard_part(file, file_error("sync part file failed", synced.error())));
  }
  if (auto synced = file.fdatasync(); !synced) {
    return fail(discard_part(file, file_error("sync part file failed", synced.error())));
  }
  file.close();
  // The last look before the move; complete deals with a cancellation that arrives later.
  if (auto checked = manager_.check_cancelled(id_); !checked) return checked;
  if (auto moved = move_download_into_place(part_path_, destination_, ops_); !moved) return moved;
  remove_download_validator(part_path_, ops_);
  return complete(attempt_bytes, duration, 0);
}

// A successful set_state does not prove that the row now says Completed, so the row is read back.
// Only that state yields the event and the final progress record; a missing row or another state
// removes the destination file and reports a cancellation.
Result<void> StreamAttempt::complete(std::uint64_t event_bytes, std::uint64_t duration_ms,
                                     std::uint32_t chunks) {
  if (auto set = manager_.set_state(id_, PersistedTransferState::Completed); !set) return set;
  auto row = manager_.store().load_transfer(id_);
  if (!row) return fail(std::move(row.error()));
  if (*row && (*row)->state == PersistedTransferState::Completed) {
    manager_.record_event(id_, TransferEventType::Completed, event_bytes, duration_ms);
    manager_.publish_progress(TransferProgress{.transfer_id = std::string(id_),
                                               .state = TransferProgressState::Completed,
                                               .bytes_transferred = total_,
                                               .total_bytes = total_,
                                               .speed_bps = 0,
                                               .eta_seconds = 0,
                                               .chunks_completed = chunks,
                                               .chunks_total = chunks});
    return {};
  }
  // A cancellation won the race with the commit: the file must not stay behind a cancelled row.
  (void)ops_.unlink(destination_);
  return fail(CoreError::state(std::string(kTransferCancelled)));
}

}  // namespace

// Takes the larger of the chunk size and 8 MiB, twice: chunks of 4 MiB give 16 MiB, chunks of 32
// MiB give 64 MiB.
std::uint64_t ranged_download_threshold(const DownloadTuning& tuning) noexcept {
  const std::uint64_t larger = std::max<std::uint64_t>(tuning.range_chunk_size, 8388608);
  // Doubling 2^63 would wrap to 0 and send every file down the ranged path.
  if (larger >= (std::uint64_t{1} << 63)) return std::numeric_limits<std::uint64_t>::max();
  return larger * 2;
}

Result<void> download_to_file(const TransferManager& manager, std::string_view transfer_id,
                              const std::filesystem::path& destination, std::string_view url,
                              std::uint64_t total,
                              const std::optional<std::string>& expected_sha256,
                              bool range_supported, std::stop_token stop, fs::FileOps& ops) {
  if (auto checked = manager.check_cancelled(transfer_id); !checked) return checked;
  if (auto valid = url::validate_transfer_url(url); !valid) return fail(std::move(valid.error()));
  // Decided before the state is set or the Started event recorded, so those two steps below belong
  // to the single stream alone.
  if (range_supported && total >= ranged_download_threshold(manager.download_tuning())) {
    return download_ranged(manager, transfer_id, destination, url, total, expected_sha256,
                           std::move(stop), ops);
  }
  if (auto set = manager.set_state(transfer_id, PersistedTransferState::Running); !set) {
    return set;
  }
  manager.record_event(transfer_id, TransferEventType::Started, 0);
  StreamAttempt attempt(manager, transfer_id, destination, url, total, expected_sha256,
                        std::move(stop), ops);
  return attempt.run();
}

}  // namespace lanternwick::transfer

/*
 * Turns a range of a local file into the body of one PUT, a slice per read call. A read refills
 * the current chunk when it is used up, asks the transfer's control whether to go on, sizes the
 * slice by the limit in force and waits its turn. Only then are the counters, the checksum and the
 * chunk position moved, all by the same number of bytes. That agreement is what lets a rewind undo
 * the stream's share and start over.
 */
#include "core/transfer/upload/put/upload_body_stream.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <utility>

#include "core/transfer/policy/bandwidth_limiter.h"
#include "core/transfer/queue/job_guards.h"

namespace lanternwick::transfer {

// A failed exchange loads the counter's new value into `current`, so the difference is worked out
// afresh and a concurrent addition survives. From 100, taking 30 leaves 70; taking 130 leaves 0
// where a plain subtraction would wrap round.
void take_back_bytes(ByteCounter& counter, std::uint64_t amount) noexcept {
  std::uint64_t current = counter.load(std::memory_order_relaxed);
  while (!counter.compare_exchange_weak(current, current > amount ? current - amount : 0,
                                        std::memory_order_relaxed)) {
  }
}

std::shared_ptr<UploadBodyStream> UploadBodyStream::part(
    TransferManager manager, std::string transfer_id, std::shared_ptr<const UploadSource> source,
    std::uint64_t offset, std::uint64_t length, std::shared_ptr<ByteCounter> sent_bytes,
    std::shared_ptr<ByteCounter> try_bytes, std::shared_ptr<SharedCrc32> try_crc,
    std::uint64_t streams, std::stop_token stop, std::vector<std::byte> buffer) {
  return std::shared_ptr<UploadBodyStream>(
      new UploadBodyStream(std::move(manager), std::move(transfer_id), std::move(source), offset,
                           length, std::move(sent_bytes), std::move(try_bytes), std::move(try_crc),
                           streams, true, std::move(stop), std::move(buffer)));
}

std::shared_ptr<UploadBodyStream> UploadBodyStream::single(
    TransferManager manager, std::string transfer_id, std::shared_ptr<const UploadSource> source,
    std::shared_ptr<ByteCounter> sent_bytes, std::shared_ptr<SharedCrc32> try_crc,
    std::stop_token stop) {
  // Read before the call below, whose arguments move `source` away in no fixed order.
  const std::uint64_t length = source->size();
  return std::shared_ptr<UploadBodyStream>(new UploadBodyStream(
      std::move(manager), std::move(transfer_id), std::move(source), 0, length,
      std::move(sent_bytes), nullptr, std::move(try_crc), 1, false, std::move(stop), {}));
}

// The reader is built on `source_`, not on the parameter, which has been moved from by then;
// `source_` must therefore stay declared before `reader_`. At least one stream is kept because
// limit_in_force divides by the number.
UploadBodyStream::UploadBodyStream(TransferManager manager, std::string transfer_id,
                                   std::shared_ptr<const UploadSource> source, std::uint64_t offset,
                                   std::uint64_t length, std::shared_ptr<ByteCounter> sent_bytes,
                                   std::shared_ptr<ByteCounter> try_bytes,
                                   std::shared_ptr<SharedCrc32> try_crc, std::uint64_t streams,
                                   bool part_form, std::stop_token stop,
                                   std::vector<std::byte> buffer)
    : manager_(std::move(manager)),
      transfer_id_(std::move(transfer_id)),
      source_(std::move(source)),
      reader_(*source_, offset, length, std::move(buffer), kUploadReadBlock),
      sent_bytes_(std::move(sent_bytes)),
      try_bytes_(std::move(try_bytes)),
      try_crc_(std::move(try_crc)),
      streams_(std::max<std::uint64_t>(streams, 1)),
      part_form_(part_form),
      stop_(std::move(stop)),
      own_pace_(manager_.shared_clock()) {}

Result<std::size_t> UploadBodyStream::read(std::span<char> buffer) {
  if (buffer.empty()) return 0;
  if (chunk_.empty()) {
    if (auto next = next_chunk(); !next) return fail(std::move(next.error()));
    // The end is reported ahead of the checkpoint, so a pause or cancellation arriving after the
    // last slice does not fail a body that was handed over whole.
    if (chunk_.empty()) return 0;
  }
  auto control = checkpoint();
  if (!control) return fail(std::move(control.error()));
  // All three bounds are at least 1, so `n` is never 0, which the client would take for the end of
  // the body.
  const std::size_t n = std::min({buffer.size(), chunk_.size(), slice_bytes(*control)});
  const auto slice = chunk_.first(n);
  // Waits before anything is counted: if a stop cuts the wait short, the counters and the CRC hold
  // no bytes of this slice.
  if (auto paced = pace(*control, n); !paced) return fail(std::move(paced.error()));

  sent_bytes_->fetch_add(n, std::memory_order_relaxed);
  if (try_bytes_) try_bytes_->fetch_add(n, std::memory_order_relaxed);
  counted_ += n;
  try_crc_->update(slice);
  std::memcpy(buffer.data(), slice.data(), n);
  chunk_ = chunk_.subspan(n);
  return n;
}

std::vector<std::byte> UploadBodyStream::take_buffer() noexcept {
  // The chunk is a view into the buffer being given away.
  chunk_ = {};
  return reader_.take_buffer();
}

bool UploadBodyStream::rewind() {
  // The counters say what went on the wire; a resent body must not be counted twice.
  if (counted_ > 0) {
    sent_bytes_->fetch_sub(counted_, std::memory_order_relaxed);
    if (try_bytes_) try_bytes_->fetch_sub(counted_, std::memory_order_relaxed);
  }
  counted_ = 0;
  try_crc_->reset();
  // The reader returns to the start of its range; the rest of the old chunk must go too, or the
  // resent body would begin with bytes from the middle.
  reader_.restart();
  chunk_ = {};
  return true;
}

// Runs for every slice, so a changed limit takes effect with the next one. Cancellation is tested
// before pause: a transfer that is both ends as cancelled, and `ended_by_pause_` stays false.
Result<TransferControl> UploadBodyStream::checkpoint() {
  auto control = manager_.control_for(transfer_id_);
  if (!control) return fail(CoreError::io(control.error().display()));
  if (control->cancelled || stop_.stop_requested()) {
    return fail(CoreError::io(stopped_job_error(manager_, transfer_id_).display()));
  }
  if (control->paused) {
    // The error is an io error like the others; this flag lets the creator tell a pause from a
    // real failure.
    ended_by_pause_ = true;
    return fail(CoreError::io(std::string(kTransferPaused)));
  }
  return std::move(*control);
}

// Call only once `chunk_` is used up, since the reader fills the same buffer again.
Result<void> UploadBodyStream::next_chunk() {
  auto chunk = reader_.next();
  if (!chunk) return fail(std::move(chunk.error()));
  if (chunk->empty()) {
    chunk_ = {};
    return {};
  }
  chunk_ = *chunk;
  return {};
}

// The transfer's own limit wins even when it is 0, which lifts the settings' limit for this
// transfer. In the part form 1000 over 3 streams gives 333 each, and 2 over 4 streams gives 1, not
// 0, which would mean unlimited.
std::uint64_t UploadBodyStream::limit_in_force(const TransferControl& control) const {
  if (control.bandwidth_limit_bps) {
    const std::uint64_t limit = *control.bandwidth_limit_bps;
    // A limit of 0 paces nothing, as everywhere else; it must not become 1 byte per second.
    return part_form_ && limit > 0 ? std::max<std::uint64_t>(1, limit / streams_) : limit;
  }
  // Not divided by the streams: they all draw on the manager's one shared limiter.
  return manager_.upload_bandwidth_limit().value_or(0);
}

std::size_t UploadBodyStream::slice_bytes(const TransferControl& control) const {
  const std::uint64_t limit = limit_in_force(control);
  if (limit == 0) return std::numeric_limits<std::size_t>::max();
  // Bytes worth one slice of time at the limit: the connection never idles much longer than
  // that, so a server's body-read timeout cannot end a slow upload, and progress moves smoothly.
  constexpr auto kSliceMs = static_cast<std::uint64_t>(kUploadPaceSlice.count());
  // Multiplies first to keep precision: 1,000,000 bytes per second gives 25,000 per slice. Where
  // the product would overflow, the limit itself serves, as the clamp cuts it down anyway.
  const std::uint64_t bytes = limit > std::numeric_limits<std::uint64_t>::max() / kSliceMs
                                  ? limit
                                  : limit * kSliceMs / 1000;
  // A limit of 30 works out at 0 bytes and is raised to 1, so a very slow upload still advances.
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(bytes, 1, kUploadReadBlock));
}

Result<void> UploadBodyStream::pace(const TransferControl& control, std::uint64_t bytes) {
  bool whole = true;
  if (control.bandwidth_limit_bps) {
    // The stream's own instant carries the rounding of every slice, so many small waits add up
    // to the limit exactly.
    whole = own_pace_.acquire(limit_in_force(control), bytes, std::chrono::nanoseconds(0), stop_);
  } else if (const auto limit = manager_.upload_bandwidth_limit()) {
    // The limit is read again here, so a settings change since the slice was sized already governs
    // this wait.
    whole = manager_.upload_limiter().acquire(*limit, bytes, std::chrono::nanoseconds(0), stop_);
  }
  if (whole) return {};
  return fail(CoreError::io(stopped_job_error(manager_, transfer_id_).display()));
}

}  // namespace lanternwick::transfer

#pragma once
// UploadBodyStream: the body of every object-storage PUT of a direct upload (one part of a
// multipart upload, or the whole file in a single PUT), read by the HTTP client through its read
// callback.
//
// The stream reads the file in chunks of at most 4 MiB with pread into one buffer it reuses, and
// hands each chunk to the HTTP client in slices: under a limit a slice is what the limit allows in
// kUploadPaceSlice (at least 1 byte), so the connection never idles for long and progress moves
// smoothly; without one, as much as the client asks for. Before a slice goes out the stream:
//   1. passes the pause and cancel checkpoint without waiting: a cancellation (stored cancelled)
//      or the job's stop ends the stream with an io error carrying the error's display text,
//      which aborts the PUT; a pause ends it too (io "transfer paused", ended_by_pause() true):
//      object storage answers a body that idles past its read timeout with 400, so a paused PUT
//      is never held open but sent again by its creator once the transfer is resumed;
//   2. paces the slice: the transfer's own limit L, split over the upload's streams
//      (max(1, L / streams); 0 is no limit), paced on the stream's own next-allowed instant with
//      no credit; otherwise the settings' upload limit through the manager's shared upload
//      limiter; otherwise no wait;
//   3. counts it in the shared `sent_bytes` (and, part form, in the try's `try_bytes`);
//   4. feeds it to the try's CRC-32.
// So pause, cancellation, limits, progress and the part CRC all act on exactly the bytes that go on
// the wire, without a second read of the file. A stop of the PUT's token ends every wait at once.
//
// Counters and the CRC are shared with the stream's creator: the creator reads `try_crc` only after
// the PUT has finished, the sampler and stall watchdogs read the counters at any time.
//
// A stream belongs to one PUT try and is read by the thread that drives that PUT. When the HTTP
// client must resend the body from its start (a pooled connection found dead), rewind() takes the
// bytes already counted back out of the counters and starts the CRC again.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/http_request.h"
#include "core/transfer/policy/bandwidth_limiter.h"
#include "core/transfer/queue/transfer_manager.h"
#include "core/transfer/upload/put/upload_crc.h"
#include "core/transfer/upload/put/upload_source.h"

namespace lanternwick::transfer {

using ByteCounter = std::atomic<std::uint64_t>;

// counter = counter - amount, stopping at 0, without losing concurrent additions: a PUT that
// ends unfinished takes the bytes its body counted back out of the upload's counters.
void take_back_bytes(ByteCounter& counter, std::uint64_t amount) noexcept;

// The message of the io error with which a body ends its PUT when the transfer is paused.
inline constexpr std::string_view kTransferPaused = "transfer paused";

// The CRC-32 of the bytes one PUT try handed on, shared between the stream and its creator.
class SharedCrc32 {
 public:
  void update(std::span<const std::byte> bytes) {
    std::lock_guard lock(mutex_);
    crc_.update(bytes);
  }
  void reset() {
    std::lock_guard lock(mutex_);
    crc_ = Crc32{};
  }
  std::uint32_t value() const {
    std::lock_guard lock(mutex_);
    return crc_.value();
  }

 private:
  mutable std::mutex mutex_;
  Crc32 crc_;  // guarded by mutex_
};

// The time one paced slice of an upload body is worth at the limit in force.
inline constexpr std::chrono::milliseconds kUploadPaceSlice{25};

class UploadBodyStream final : public api::BodySource {
 public:
  // The part form: `length` bytes of `source` from `offset`; `try_bytes` counts this try alone;
  // `streams` (at least 1) is how many part PUTs of the upload may run at once. `buffer`, when
  // given, is the read buffer to use (take_buffer() hands it back once the PUT is over).
  static std::shared_ptr<UploadBodyStream> part(
      TransferManager manager, std::string transfer_id, std::shared_ptr<const UploadSource> source,
      std::uint64_t offset, std::uint64_t length, std::shared_ptr<ByteCounter> sent_bytes,
      std::shared_ptr<ByteCounter> try_bytes, std::shared_ptr<SharedCrc32> try_crc,
      std::uint64_t streams, std::stop_token stop, std::vector<std::byte> buffer = {});

  // The single form: the whole file from byte 0, paced by the transfer's limit undivided.
  static std::shared_ptr<UploadBodyStream> single(TransferManager manager, std::string transfer_id,
                                                  std::shared_ptr<const UploadSource> source,
                                                  std::shared_ptr<ByteCounter> sent_bytes,
                                                  std::shared_ptr<SharedCrc32> try_crc,
                                                  std::stop_token stop);

  // Copies the next bytes into `buffer`; 0 at the end of the range (or of the file, when it ended
  // early). An io error ends the stream: a read failure, or the checkpoint's or the stop's error.
  Result<std::size_t> read(std::span<char> buffer) override;
  bool rewind() override;

  // Bytes this stream has counted so far.
  std::uint64_t counted() const noexcept { return counted_; }

  // True once the stream ended its PUT because the transfer was paused; only once that PUT has
  // returned.
  bool ended_by_pause() const noexcept { return ended_by_pause_; }

  // The read buffer, for the next stream of the same worker; only once the PUT reading this
  // stream has returned. The stream is spent afterwards.
  std::vector<std::byte> take_buffer() noexcept;

 private:
  UploadBodyStream(TransferManager manager, std::string transfer_id,
                   std::shared_ptr<const UploadSource> source, std::uint64_t offset,
                   std::uint64_t length, std::shared_ptr<ByteCounter> sent_bytes,
                   std::shared_ptr<ByteCounter> try_bytes, std::shared_ptr<SharedCrc32> try_crc,
                   std::uint64_t streams, bool part_form, std::stop_token stop,
                   std::vector<std::byte> buffer);

  // Reads the next chunk; an empty chunk at the end.
  Result<void> next_chunk();
  // The checkpoint before a slice: the control to pace by, or the error that ends the stream.
  Result<TransferControl> checkpoint();
  // The limit that paces this stream (bytes per second; 0 for none) and the slice it allows.
  std::uint64_t limit_in_force(const TransferControl& control) const;
  std::size_t slice_bytes(const TransferControl& control) const;
  Result<void> pace(const TransferControl& control, std::uint64_t bytes);

  TransferManager manager_;
  std::string transfer_id_;
  std::shared_ptr<const UploadSource> source_;  // outlives reader_, which points into it
  UploadSourceReader reader_;
  std::shared_ptr<ByteCounter> sent_bytes_;
  std::shared_ptr<ByteCounter> try_bytes_;  // null in the single form
  std::shared_ptr<SharedCrc32> try_crc_;
  std::uint64_t streams_;
  bool part_form_;
  std::stop_token stop_;
  std::span<const std::byte> chunk_;  // the part of the current chunk not yet handed on
  std::uint64_t counted_ = 0;
  bool ended_by_pause_ = false;
  BandwidthLimiter own_pace_;  // the transfer's own limit, for this stream alone
};

}  // namespace lanternwick::transfer

#include "core/transfer/download/download_body_writer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <utility>

namespace lanternwick::transfer {

namespace {

// Tells a writer's private thread to end once its work is done, and joins it.
void close_and_join(std::mutex& mutex, bool& closing, std::condition_variable& cv,
                    std::thread& thread) {
  {
    std::lock_guard lock(mutex);
    closing = true;
  }
  cv.notify_all();
  if (thread.joinable()) thread.join();
}

}  // namespace

struct DownloadBodyWriter::Hasher {
  struct Filled {
    std::vector<std::byte> block;
    std::size_t size = 0;
    std::uint64_t offset = 0;
  };

  Hasher(fs::File& target, std::uint64_t offset, Sha256Digest state)
      : file(target), written(offset), digest(std::move(state)) {
    hash_thread = std::thread([this] { hash_run(); });
    try {
      write_thread = std::thread([this] { write_run(); });
    } catch (...) {
      close_and_join(mutex, hash_closing, cv, hash_thread);
      throw;
    }
  }
  ~Hasher() { close(); }

  // Waits until every handed block is written and hashed and both threads have ended.
  void close() {
    close_and_join(mutex, write_closing, cv, write_thread);
    close_and_join(mutex, hash_closing, cv, hash_thread);
  }

  // Blocks go to the file in the order handed over; once a write fails, none after it is
  // written or hashed (the attempt is over, and its digest is never looked at).
  void write_run() {
    for (;;) {
      Filled item;
      bool skip;
      {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return !to_write.empty() || write_closing; });
        if (to_write.empty()) return;
        item = std::move(to_write.front());
        to_write.pop_front();
        writing = true;
        skip = failed.has_value();
      }
      std::optional<int> error;
      if (!skip) {
        auto done = file.pwrite_all(std::span<const std::byte>(item.block).first(item.size),
                                    item.offset);
        if (!done) error = done.error();
      }
      {
        std::lock_guard lock(mutex);
        writing = false;
        if (error && !failed) failed = error;
        if (failed) {
          free.push_back(std::move(item.block));
        } else {
          written.store(item.offset + item.size, std::memory_order_release);
          to_hash.push_back(std::move(item));
        }
      }
      cv.notify_all();
    }
  }

  void hash_run() {
    for (;;) {
      Filled item;
      {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return !to_hash.empty() || hash_closing; });
        if (to_hash.empty()) return;
        item = std::move(to_hash.front());
        to_hash.pop_front();
      }
      digest.update(std::span<const std::byte>(item.block).first(item.size));
      {
        std::lock_guard lock(mutex);
        free.push_back(std::move(item.block));
      }
      cv.notify_all();
    }
  }

  fs::File& file;
  std::atomic<std::uint64_t> written;  // the end of the last block written to the file
  Sha256Digest digest;  // touched by the hash thread until close() returns, then by the owner
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Filled> to_write;               // guarded by mutex
  std::deque<Filled> to_hash;                // guarded by mutex
  std::vector<std::vector<std::byte>> free;  // guarded by mutex
  std::size_t allocated = 1;                 // guarded by mutex; blocks in existence
  bool writing = false;                      // guarded by mutex; a block is being written
  std::optional<int> failed;                 // guarded by mutex; the errno of the failed write
  bool write_closing = false;                // guarded by mutex
  bool hash_closing = false;                 // guarded by mutex
  std::thread hash_thread;
  std::thread write_thread;
};

struct DownloadBodyWriter::Syncer {
  explicit Syncer(fs::File& target) : file(target) { thread = std::thread([this] { run(); }); }
  ~Syncer() { close(); }

  // Bytes 0..upto-1 are written: the next sync covers them.
  void request(std::uint64_t upto) {
    {
      std::lock_guard lock(mutex);
      requested = std::max(requested, upto);
    }
    cv.notify_all();
  }

  // Waits for the syncs asked for so far; none starts after. A sync still owed runs now: it is
  // work the commit's own sync would otherwise do.
  void close() { close_and_join(mutex, closing, cv, thread); }

  void run() {
    for (;;) {
      std::uint64_t target;
      {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return closing || requested > synced; });
        if (requested <= synced) return;  // closing, with nothing owed
        target = requested;
      }
      const auto done = file.fdatasync();
      std::lock_guard lock(mutex);
      synced = target;
      // Kept for the owner: once reported here, a write-back error is not reported again to the
      // commit's own fdatasync, so the commit alone could not tell that bytes were lost.
      if (!done && !failed) failed = done.error();
    }
  }

  fs::File& file;
  std::mutex mutex;
  std::condition_variable cv;
  std::uint64_t requested = 0;  // guarded by mutex
  std::uint64_t synced = 0;     // guarded by mutex; what the last finished sync was asked for
  bool closing = false;         // guarded by mutex
  std::optional<int> failed;    // guarded by mutex; the errno of the first failed sync
  std::thread thread;
};

DownloadBodyWriter::DownloadBodyWriter(fs::File& file, std::uint64_t offset,
                                       std::optional<Sha256Digest> digest)
    : file_(file), written_(offset), block_(kDownloadBlockSize), window_start_(offset) {
  if (digest) hasher_ = std::make_unique<Hasher>(file_, offset, std::move(*digest));
}

DownloadBodyWriter::DownloadBodyWriter(fs::File& file, std::uint64_t offset,
                                       WrittenBlockSink* sink)
    : DownloadBodyWriter(file, offset) {
  sink_ = sink;
}

std::uint64_t DownloadBodyWriter::written_end() const noexcept {
  return hasher_ ? hasher_->written.load(std::memory_order_acquire) : written_;
}

DownloadBodyWriter::~DownloadBodyWriter() { (void)finish_syncing(); }

fs::SysResult<void> DownloadBodyWriter::finish_syncing() {
  syncing_finished_ = true;
  if (!syncer_) return {};
  syncer_->close();
  const std::optional<int> failed = syncer_->failed;  // the thread has ended
  syncer_.reset();
  if (failed) return std::unexpected(*failed);
  return {};
}

fs::SysResult<void> DownloadBodyWriter::append(std::span<const std::byte> bytes) {
  if (failed_) return std::unexpected(*failed_);
  while (!bytes.empty()) {
    const std::size_t take = std::min(bytes.size(), block_.size() - fill_);
    std::memcpy(block_.data() + fill_, bytes.data(), take);
    fill_ += take;
    bytes = bytes.subspan(take);
    if (fill_ == block_.size()) {
      if (auto written = write_block(); !written) return written;
    }
  }
  return {};
}

fs::SysResult<void> DownloadBodyWriter::flush() {
  if (failed_) return std::unexpected(*failed_);
  if (fill_ != 0) {
    if (auto written = write_block(); !written) return written;
  }
  if (!hasher_) return {};
  Hasher& hasher = *hasher_;
  std::unique_lock lock(hasher.mutex);
  hasher.cv.wait(lock, [&] { return hasher.to_write.empty() && !hasher.writing; });
  if (hasher.failed) failed_ = hasher.failed;
  lock.unlock();
  if (failed_) return std::unexpected(*failed_);
  return {};
}

fs::SysResult<void> DownloadBodyWriter::write_block() {
  if (hasher_) {
    // The write thread writes it and the hash thread hashes it; this thread goes on receiving.
    if (auto handed = hand_over_block(); !handed) {
      failed_ = handed.error();
      fill_ = 0;
      return handed;
    }
    written_ += fill_;
    fill_ = 0;
    const std::uint64_t done = written_end();
    if (done - window_start_ >= kDownloadWritebackWindow) sync_behind(done);
    return {};
  }
  auto written = file_.pwrite_all(std::span<const std::byte>(block_).first(fill_), written_);
  if (!written) {
    failed_ = written.error();
    fill_ = 0;
    return written;
  }
  if (sink_ != nullptr) {
    sink_->take(written_, block_, fill_);
    block_.resize(kDownloadBlockSize);  // whatever the sink put in its place
  }
  written_ += fill_;
  fill_ = 0;
  if (written_ - window_start_ >= kDownloadWritebackWindow) sync_behind(written_);
  return {};
}

void DownloadBodyWriter::sync_behind(std::uint64_t upto) {
  (void)file_.start_writeback(window_start_, upto - window_start_);
  window_start_ = upto;
  if (!syncer_ && !syncing_finished_) {
    try {
      syncer_ = std::make_unique<Syncer>(file_);
    } catch (const std::system_error&) {
      syncing_finished_ = true;  // no thread to spare: the commit's sync does it all
    }
  }
  if (syncer_) syncer_->request(upto);
}

fs::SysResult<void> DownloadBodyWriter::hand_over_block() {
  Hasher& hasher = *hasher_;
  std::unique_lock lock(hasher.mutex);
  if (hasher.failed) return std::unexpected(*hasher.failed);
  hasher.to_write.push_back(Hasher::Filled{std::move(block_), fill_, written_});
  hasher.cv.notify_all();
  hasher.cv.wait(lock,
                 [&] { return !hasher.free.empty() || hasher.allocated < kDownloadHashBlocks; });
  if (!hasher.free.empty()) {
    block_ = std::move(hasher.free.back());
    hasher.free.pop_back();
  } else {
    ++hasher.allocated;
    lock.unlock();
    block_ = std::vector<std::byte>(kDownloadBlockSize);
  }
  return {};
}

Result<std::string> DownloadBodyWriter::finish_digest() {
  if (!hasher_) return fail(CoreError::unknown("download writer does not hash"));
  hasher_->close();
  auto digest = hasher_->digest.finish();
  hasher_.reset();
  return digest;
}

}  // namespace lanternwick::transfer

/*
 * Passes lines from many threads to one writer thread through a bounded queue guarded by mutex_.
 * try_push() appends and wakes run(), which takes the whole queue at once and writes it to the
 * file with the lock released. flush() compares running totals instead of looking for an empty
 * queue, since a batch taken from the queue may still be unwritten.
 */
#include "app/logging/log_writer.h"

#include <pthread.h>

namespace lanternwick::app {

LogWriter::LogWriter(std::unique_ptr<DailyLogFile> file, std::size_t capacity)
    : file_(std::move(file)), capacity_(capacity) {
  queue_.reserve(1024);
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  pthread_setname_np(thread_.native_handle(), "log-writer");
}

LogWriter::~LogWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // A hold left on would keep run() looping at its held_ check, and the join below would never
    // return.
    held_ = false;
  }
  thread_.request_stop();
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool LogWriter::try_push(LogLine line) noexcept {
  try {
    {
      std::lock_guard lock(mutex_);
      if (stopping_ || queue_.size() >= capacity_) {
        ++dropped_;
        return false;
      }
      queue_.push_back(std::move(line));
      // Counted after push_back, so a failed allocation does not leave flush() waiting for a line
      // that was never queued.
      ++queued_total_;
    }
    wake_.notify_one();
    return true;
  } catch (...) {
    return false;  // out of memory: the line is lost, the caller goes on
  }
}

bool LogWriter::flush(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // Fixed at the call: with 10 lines accepted and 7 written it waits for 10, however many arrive
  // meanwhile.
  const std::uint64_t target = queued_total_;
  return written_cv_.wait_until(lock, deadline, [&] { return written_total_ >= target; });
}

std::uint64_t LogWriter::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void LogWriter::hold_for_testing(bool held) {
  {
    std::lock_guard lock(mutex_);
    held_ = held;
  }
  wake_.notify_all();
}

void LogWriter::run(std::stop_token stop) {
  std::vector<LogLine> batch;
  batch.reserve(1024);
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // On stop the wait returns at once and what is queued is still written below.
      wake_.wait(lock, stop, [&] { return !held_ && !queue_.empty(); });
      if (queue_.empty() && (stop.stop_requested() || stopping_)) return;
      if (held_) continue;
      // The swap keeps the lock short and hands the emptied batch's storage back to the queue for
      // reuse.
      batch.swap(queue_);
    }
    for (const auto& line : batch) file_->append(line.text, line.at);
    file_->flush();
    {
      std::lock_guard lock(mutex_);
      // Raised only after file_->flush(); any earlier, and a waiter could return while lines were
      // still in the file object's buffer.
      written_total_ += batch.size();
    }
    written_cv_.notify_all();
    batch.clear();
  }
}

}  // namespace lanternwick::app

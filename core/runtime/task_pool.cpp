/*
 * Runs work on two kinds of threads: TaskPool gives each task its own thread and stop token, while
 * BlockingPool feeds queued jobs to a fixed set of workers. Both pass the work through
 * run_guarded(), so an exception it throws does not end the process. A TaskPool task marks its
 * entry finished under the mutex, and a later spawn() or shutdown() joins and removes it. Once
 * shutdown() has begun, spawn() drops new tasks.
 */
#include "core/runtime/task_pool.h"

#include <exception>

#include "core/log/log.h"
#include "core/runtime/exception_reporter.h"

namespace lanternwick {
namespace {

constexpr std::string_view kTarget = "zididedira_zeri_dedi::runtime";

// Call only from inside a catch handler: the bare throw rethrows the exception being handled to
// find its type, and with none it would call std::terminate.
void log_task_failure(const std::string& name) {
  try {
    throw;
  } catch (const std::exception& e) {
    log::error(kTarget, "task failed with an exception", {{"task", name}, {"error", e.what()}});
  } catch (...) {
    log::error(kTarget, "task failed with an exception", {{"task", name}, {"error", "unknown"}});
  }
}

void run_guarded(const std::string& name, const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    // The application's reporter, when installed, is the one report of an escaped exception.
    if (report_boundary_exception(std::current_exception())) return;
    log_task_failure(name);
  }
}

}  // namespace

TaskPool::~TaskPool() { shutdown(); }

void TaskPool::spawn(std::string name, std::function<void(std::stop_token)> task) {
  std::lock_guard lock(mutex_);
  if (shut_down_) return;
  reap_locked();
  auto& entry = entries_.emplace_back();
  // The thread writes through this pointer, so entries must keep their addresses while others are
  // added or erased.
  Entry* slot = &entry;
  entry.thread = std::jthread(
      [this, slot, name = std::move(name), task = std::move(task)](std::stop_token stop) {
        run_guarded(name, [&] { task(stop); });
        std::lock_guard done(mutex_);
        slot->finished = true;
      });
}

void TaskPool::reap_locked() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->finished) {
      // The thread set finished in its last locked section, so this join under mutex_ does not
      // wait for a thread that still has to mark itself.
      it->thread.join();
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

void TaskPool::shutdown() {
  {
    std::lock_guard lock(mutex_);
    shut_down_ = true;
    for (auto& e : entries_) e.thread.request_stop();
  }
  // Join outside the lock: finishing tasks take it to mark themselves done.
  std::unique_lock lock(mutex_);
  while (!entries_.empty()) {
    auto& front = entries_.front();
    lock.unlock();
    if (front.thread.joinable()) front.thread.join();
    lock.lock();
    entries_.pop_front();
  }
}

std::size_t TaskPool::running() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& e : entries_) n += e.finished ? 0 : 1;
  return n;
}

BlockingPool::BlockingPool(std::size_t threads) {
  if (threads == 0) threads = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    workers_.emplace_back([this](std::stop_token stop) { worker(stop); });
  }
}

BlockingPool::~BlockingPool() {
  for (auto& w : workers_) w.request_stop();
  cv_.notify_all();
  workers_.clear();  // joins
}

void BlockingPool::enqueue(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void BlockingPool::worker(std::stop_token stop) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      // With jobs still queued the wait returns true even after a stop request, so workers empty
      // the queue before they exit.
      if (!cv_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // packaged_task stores the exception in the future; this guard is for anything else.
    run_guarded("blocking", job);
  }
}

}  // namespace lanternwick

#pragma once
// TaskPool: where work that outlives its caller runs.
//
// spawn() starts a detached task on its own thread and hands it a stop token; the pool requests
// stop on every task and joins them when it is destroyed, so a task must return promptly once its
// token is requested. Long-lived background tasks (health monitor, maintenance, forwarders) and
// per-transfer jobs that hold a permit run here. Work that merely waits for a permit does not get
// a thread: it is parked by its gate and spawned only when admitted.
//
// BlockingPool: a fixed set of worker threads for short blocking work (hashing, file metadata,
// maintenance) that a caller must not block on. submit() answers a future.
//
// An exception that escapes a task is caught at the thread boundary and handed to the process's
// exception reporter (core/runtime/exception_reporter.h), or logged as the task's failure when
// none is installed; it never takes the process down. Both pools are thread-safe.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace lanternwick {

class TaskPool {
 public:
  TaskPool() = default;
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Starts `task` on a new thread. `name` goes into the log line of an escaped exception.
  void spawn(std::string name, std::function<void(std::stop_token)> task);

  // Requests stop on every running task and waits for all of them to return.
  void shutdown();

  // Tasks still running.
  std::size_t running() const;

 private:
  struct Entry {
    std::jthread thread;
    bool finished = false;
  };
  void reap_locked();

  mutable std::mutex mutex_;
  std::list<Entry> entries_;  // guarded by mutex_
  bool shut_down_ = false;    // guarded by mutex_
};

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads = 0);  // 0: one per processor, at least 2
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `fn` on a worker; the future carries its result, or the exception it threw.
  template <class F>
  auto submit(F fn) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto future = task->get_future();
    enqueue([task] { (*task)(); });
    return future;
  }

 private:
  void enqueue(std::function<void()> job);
  void worker(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::deque<std::function<void()>> queue_;  // guarded by mutex_
  std::vector<std::jthread> workers_;
};

}  // namespace lanternwick

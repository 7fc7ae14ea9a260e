#pragma once
// WorkerSet<T>: the helper threads one job starts (part signers and workers, range workers,
// samplers), and their outcomes.
//
// A job spawns workers, waits for whichever finishes first, and on the first failure aborts the
// rest and waits for them; whatever way the job leaves, every worker has ended before the set is
// gone (the destructor aborts and joins). Each worker gets the set's stop token: abort_all()
// requests it, and so does the parent token given at construction (the job's own, so a cancelled
// job's workers stop with it). A worker must return promptly once its token is requested.
//
// An exception escaping a worker is caught at its thread boundary and becomes that worker's error:
// a state error "task panicked: {what}", with `join_error` holding the same text so callers can
// name the failed join in their own words ("direct upload worker join: {join error}"). A worker
// whose thread cannot be started (the system refuses another thread, memory runs out) never counts
// as running: it is a finished worker at once, with the join error "task panicked: could not start
// worker thread: {what}".
//
// Owned and used by one thread (the job's); the workers run on their own threads. Not movable.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/error/error.h"

namespace lanternwick::transfer {

template <class T>
class WorkerSet {
 public:
  using Work = std::function<Result<T>(std::stop_token)>;
  // Starts a thread running its argument (tests refuse some starts; the default is std::thread).
  using ThreadStart = std::function<std::thread(std::function<void()>)>;

  struct Outcome {
    std::size_t index = 0;  // spawn order, from 0
    Result<T> result;
    std::optional<std::string> join_error;  // set when the worker threw
  };

  explicit WorkerSet(std::stop_token parent = {}, ThreadStart start_thread = {})
      : start_thread_(std::move(start_thread)),
        parent_link_(std::move(parent), RequestStop{&stop_}) {}
  ~WorkerSet() {
    abort_all();
    join_threads();
  }
  WorkerSet(const WorkerSet&) = delete;
  WorkerSet& operator=(const WorkerSet&) = delete;

  // Starts `work` on a new thread with the set's stop token; answers its index. A worker spawned
  // after abort_all starts with its token already requested.
  std::size_t spawn(Work work) {
    std::size_t index;
    {
      std::lock_guard lock(mutex_);
      index = spawned_++;
      ++running_;
    }
    try {
      // Every allocation inside the try: a worker counted above that cannot be made is finished
      // at once (not_started), never left counted without running.
      auto shared_work = std::make_shared<Work>(std::move(work));
      // Room first, so that a started thread is never lost to a failed growth of the list.
      if (threads_.size() == threads_.capacity()) {
        threads_.reserve(std::max<std::size_t>(8, 2 * threads_.capacity()));
      }
      std::function<void()> run = [this, index, shared_work]() mutable {
        Outcome outcome{index, fail(CoreError::unknown("worker did not run")), std::nullopt};
        try {
          outcome.result = (*shared_work)(stop_.get_token());
        } catch (const std::exception& e) {
          outcome.join_error = std::string("task panicked: ") + e.what();
        } catch (...) {
          outcome.join_error = "task panicked: unknown exception";
        }
        if (outcome.join_error) outcome.result = fail(CoreError::state(*outcome.join_error));
        *shared_work = nullptr;  // the worker's captures go before the job can see it finished
        shared_work.reset();
        finish(std::move(outcome));
      };
      threads_.push_back(start_thread_ ? start_thread_(std::move(run)) : std::thread(std::move(run)));
    } catch (const std::exception& e) {
      not_started(index, e.what());
    } catch (...) {
      not_started(index, "unknown exception");
    }
    return index;
  }

  // The next finished worker not yet collected, waiting for one if need be. nullopt when every
  // spawned worker has been collected, or when `stop` or `deadline` ended the wait first.
  std::optional<Outcome> wait_any(
      std::stop_token stop = {},
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
    std::unique_lock lock(mutex_);
    auto ready = [&] { return !finished_.empty() || running_ == 0; };
    if (deadline) {
      cv_.wait_until(lock, stop, *deadline, ready);
    } else {
      cv_.wait(lock, stop, ready);
    }
    return take_locked();
  }

  // A finished worker's outcome when one is waiting to be collected; never waits.
  std::optional<Outcome> try_collect() {
    std::lock_guard lock(mutex_);
    return take_locked();
  }

  // Requests every worker's stop token (those spawned later start stopped).
  void abort_all() { stop_.request_stop(); }

  // Waits for every worker to end; answers the outcomes not yet collected, in finishing order.
  std::vector<Outcome> join_all() {
    join_threads();
    std::lock_guard lock(mutex_);
    std::vector<Outcome> rest(std::make_move_iterator(finished_.begin()),
                              std::make_move_iterator(finished_.end()));
    finished_.clear();
    collected_ += rest.size();
    return rest;
  }

  // Workers spawned and not yet collected (running or finished).
  std::size_t pending() const {
    std::lock_guard lock(mutex_);
    return spawned_ - collected_;
  }
  // Workers still running.
  std::size_t running() const {
    std::lock_guard lock(mutex_);
    return running_;
  }
  std::stop_token stop_token() const { return stop_.get_token(); }
  bool aborted() const { return stop_.stop_requested(); }

 private:
  struct RequestStop {
    std::stop_source* source;
    void operator()() const noexcept { source->request_stop(); }
  };

  void finish(Outcome outcome) {
    {
      std::lock_guard lock(mutex_);
      finished_.push_back(std::move(outcome));
      --running_;
    }
    cv_.notify_all();
  }

  // The thread never ran: the worker is finished at once, and the set never waits for it.
  void not_started(std::size_t index, const char* what) noexcept {
    try {
      std::string text = std::string("task panicked: could not start worker thread: ") + what;
      finish(Outcome{index, fail(CoreError::state(text)), text});
    } catch (...) {
      // Not even the outcome could be made: the worker counts as collected, never waited for.
      // Its index stays taken, so no later worker answers to it.
      std::lock_guard lock(mutex_);
      --running_;
      ++collected_;
    }
  }

  std::optional<Outcome> take_locked() {
    if (finished_.empty()) return std::nullopt;
    Outcome o = std::move(finished_.front());
    finished_.pop_front();
    ++collected_;
    return o;
  }

  void join_threads() {
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

  std::stop_source stop_;
  mutable std::mutex mutex_;
  std::condition_variable_any cv_;
  std::deque<Outcome> finished_;  // guarded by mutex_
  std::size_t spawned_ = 0;       // guarded by mutex_
  std::size_t collected_ = 0;     // guarded by mutex_
  std::size_t running_ = 0;       // guarded by mutex_
  ThreadStart start_thread_;
  std::vector<std::thread> threads_;  // touched by the owning thread only
  std::stop_callback<RequestStop> parent_link_;  // last: unlinked first on destruction
};

}  // namespace lanternwick::transfer

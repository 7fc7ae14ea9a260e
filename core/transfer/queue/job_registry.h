#pragma once
// JobRegistry: the live jobs of one transfer manager (transfer id -> each job's stop source) and the
// threads they run on.
//
// A job enters when it is submitted and leaves as its last act: when its thread's body has
// returned and everything the body captured is destroyed, or, for a job that never got a thread,
// when its lease is dropped. While it is live, stop(transfer id) requests its stop token, which
// every wait of the job takes, so a cancelled job wakes at once wherever it waits. A job that has
// no thread yet (parked in a gate) is woken through its stop hook, which the manager sets to take
// it out of the gate's queue.
//
// shutdown() closes the registry (no job enters, no thread starts), requests every live job's stop
// and joins every thread. It is safe even when the last owner is dropped on one of the registry's
// own threads: that thread is skipped and ends on its own without touching the registry again.
//
// Thread-safe. Stop requests and stop hooks run outside the registry's lock.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lanternwick::transfer {

// One live job.
class LiveJob {
 public:
  explicit LiveJob(std::string transfer_id) : transfer_id_(std::move(transfer_id)) {}

  const std::string& transfer_id() const noexcept { return transfer_id_; }
  std::stop_token stop_token() const noexcept { return stop_.get_token(); }
  bool stop_requested() const noexcept { return stop_.stop_requested(); }

  // Requests the job's stop, then runs the stop hook once (if one is set and has not run).
  void request_stop();
  // Sets the hook that the next stop request runs (at once, here, when stop was already
  // requested). Replaces a hook that has not run.
  void set_stop_hook(std::function<void()> hook);
  // Drops the hook unrun (the job got its thread; nothing needs waking any more).
  void clear_stop_hook();

 private:
  std::string transfer_id_;
  std::stop_source stop_;
  std::mutex mutex_;
  std::function<void()> hook_;  // guarded by mutex_
};

class JobRegistry;

// A live job's place in the registry: dropping it makes the job leave.
class JobLease {
 public:
  JobLease() = default;
  JobLease(JobLease&&) noexcept = default;
  JobLease& operator=(JobLease&& other) noexcept;
  JobLease(const JobLease&) = delete;
  JobLease& operator=(const JobLease&) = delete;
  ~JobLease();

  explicit operator bool() const noexcept { return job_ != nullptr; }
  LiveJob& job() const noexcept { return *job_; }
  const std::shared_ptr<LiveJob>& shared_job() const noexcept { return job_; }

 private:
  friend class JobRegistry;
  struct Core;
  JobLease(std::shared_ptr<Core> core, std::shared_ptr<LiveJob> job)
      : core_(std::move(core)), job_(std::move(job)) {}
  void leave() noexcept;
  std::shared_ptr<Core> core_;
  std::shared_ptr<LiveJob> job_;
};

class JobRegistry {
 public:
  // Starts a thread running its argument (tests refuse some starts; the default is std::thread).
  using ThreadStart = std::function<std::thread(std::function<void()>)>;

  explicit JobRegistry(ThreadStart start_thread = {});
  ~JobRegistry();  // shutdown()
  JobRegistry(const JobRegistry&) = delete;
  JobRegistry& operator=(const JobRegistry&) = delete;

  // A new live job for `transfer_id`, with a fresh stop source. An empty lease once closed.
  JobLease enter(std::string transfer_id);
  // A new live job for each of `transfer_ids` that has none, in order, under one hold of the
  // registry's lock (a caller entering thousands would otherwise take turns on it with the jobs it
  // starts). The check and the entry are one step, so of two callers racing for an idle transfer
  // exactly one gets a lease. One lease per id, empty where that transfer has a live job (one that
  // an earlier id of the list entered included), and every one empty once closed.
  std::vector<JobLease> enter_each_if_idle(std::span<const std::string_view> transfer_ids);

  // Runs `body` with the job's stop token on a new thread; the job leaves when `body` has returned
  // and been destroyed. Once closed nothing starts: answers false, and `body` and the lease are
  // dropped here. A thread the system refuses (or memory running out) is the same, with
  // `start_error` (when given) set to "task panicked: could not start job thread: {what}"; never
  // an exception.
  bool start(JobLease lease, std::function<void(std::stop_token)> body,
             std::string* start_error = nullptr);

  // Requests the stop of every live job of `transfer_id` (stop hooks included); answers how many.
  std::size_t stop(std::string_view transfer_id);

  // Closes, requests the stop of every live job, and joins every thread but the caller's own.
  // Idempotent.
  void shutdown();

  std::size_t live() const;
  std::size_t live(std::string_view transfer_id) const;
  // Job threads not yet finished.
  std::size_t running_threads() const;
  bool closed() const;

 private:
  std::shared_ptr<JobLease::Core> core_;
};

}  // namespace lanternwick::transfer

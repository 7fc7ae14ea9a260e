#include "core/transfer/queue/job_registry.h"

#include <list>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lanternwick::transfer {

struct JobLease::Core {
  struct Thread {
    std::thread thread;
    bool finished = false;  // guarded by mutex
  };

  std::mutex shutdown_mutex;  // one shutdown at a time walks the thread list
  mutable std::mutex mutex;
  bool closed = false;                                                 // guarded by mutex
  std::unordered_multimap<std::string, std::shared_ptr<LiveJob>> live;  // guarded by mutex
  std::list<Thread> threads;                                           // guarded by mutex
  JobRegistry::ThreadStart start_thread;

  void remove(const std::shared_ptr<LiveJob>& job) {
    std::lock_guard lock(mutex);
    auto [first, last] = live.equal_range(job->transfer_id());
    for (auto it = first; it != last; ++it) {
      if (it->second == job) {
        live.erase(it);
        return;
      }
    }
  }

  // Joins the threads that have finished (they no longer need the lock) and forgets them.
  void reap_locked() {
    for (auto it = threads.begin(); it != threads.end();) {
      if (it->finished && it->thread.joinable()) {
        it->thread.join();
        it = threads.erase(it);
      } else {
        ++it;
      }
    }
  }
};

void LiveJob::request_stop() {
  stop_.request_stop();
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    hook = std::exchange(hook_, nullptr);
  }
  if (hook) hook();
}

void LiveJob::set_stop_hook(std::function<void()> hook) {
  {
    std::lock_guard lock(mutex_);
    if (!stop_.stop_requested()) {
      hook_ = std::move(hook);
      return;
    }
  }
  if (hook) hook();
}

void LiveJob::clear_stop_hook() {
  std::function<void()> dropped;
  std::lock_guard lock(mutex_);
  dropped = std::exchange(hook_, nullptr);
}

JobLease& JobLease::operator=(JobLease&& other) noexcept {
  if (this != &other) {
    leave();
    core_ = std::move(other.core_);
    job_ = std::move(other.job_);
  }
  return *this;
}

JobLease::~JobLease() { leave(); }

void JobLease::leave() noexcept {
  if (core_ && job_) core_->remove(job_);
  core_.reset();
  job_.reset();
}

JobRegistry::JobRegistry(ThreadStart start_thread) : core_(std::make_shared<JobLease::Core>()) {
  core_->start_thread = std::move(start_thread);
}

JobRegistry::~JobRegistry() { shutdown(); }

JobLease JobRegistry::enter(std::string transfer_id) {
  auto job = std::make_shared<LiveJob>(transfer_id);
  std::lock_guard lock(core_->mutex);
  if (core_->closed) return {};
  core_->live.emplace(std::move(transfer_id), job);
  return JobLease(core_, std::move(job));
}

std::vector<JobLease> JobRegistry::enter_each_if_idle(
    std::span<const std::string_view> transfer_ids) {
  // Made before the lock is taken; those that do not enter go after it is released.
  std::vector<std::shared_ptr<LiveJob>> jobs;
  jobs.reserve(transfer_ids.size());
  for (std::string_view id : transfer_ids) {
    jobs.push_back(std::make_shared<LiveJob>(std::string(id)));
  }
  std::vector<JobLease> leases(transfer_ids.size());
  std::lock_guard lock(core_->mutex);
  if (core_->closed) return leases;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const std::string& id = jobs[i]->transfer_id();
    if (core_->live.contains(id)) continue;
    core_->live.emplace(id, jobs[i]);
    leases[i] = JobLease(core_, std::move(jobs[i]));
  }
  return leases;
}

namespace {

// What a job thread runs, shared with start() until the thread is known to run: a thread that
// fails to start must not drop the lease under the registry's lock (leaving takes that lock).
struct JobPayload {
  JobLease lease;
  std::function<void(std::stop_token)> body;
};

}  // namespace

bool JobRegistry::start(JobLease lease, std::function<void(std::stop_token)> body,
                        std::string* start_error) {
  if (!lease) return false;
  std::shared_ptr<JobLease::Core> core = core_;
  std::shared_ptr<JobPayload> payload;
  try {
    payload = std::make_shared<JobPayload>(JobPayload{std::move(lease), std::move(body)});
  } catch (const std::bad_alloc& e) {
    if (start_error) *start_error = std::string("task panicked: ") + e.what();
    return false;
  }
  std::unique_lock lock(core->mutex);
  if (core->closed) {
    lock.unlock();
    payload.reset();
    return false;  // the lease leaves as it goes
  }
  core->reap_locked();
  bool started = false;
  std::string refused;
  try {
    auto& slot = core->threads.emplace_back();
    // The thread holds the core, not the registry: it may outlive the registry when the
    // registry's last owner is dropped on this very thread.
    std::function<void()> run = [core, slot = &slot, payload]() mutable {
      payload->body(payload->lease.job().stop_token());
      payload->body = nullptr;  // everything the job captured goes first
      payload->lease = JobLease();
      payload.reset();
      std::lock_guard done(core->mutex);
      slot->finished = true;
    };
    try {
      slot.thread = core->start_thread ? core->start_thread(std::move(run))
                                       : std::thread(std::move(run));
    } catch (...) {
      core->threads.pop_back();
      throw;
    }
    started = true;
  } catch (const std::exception& e) {
    refused = e.what();
  } catch (...) {
    refused = "unknown exception";
  }
  lock.unlock();
  if (started) return true;
  payload.reset();  // the lease leaves and the body goes, outside the lock
  if (start_error) *start_error = "task panicked: could not start job thread: " + refused;
  return false;
}

std::size_t JobRegistry::stop(std::string_view transfer_id) {
  std::vector<std::shared_ptr<LiveJob>> jobs;
  {
    std::lock_guard lock(core_->mutex);
    auto [first, last] = core_->live.equal_range(std::string(transfer_id));
    for (auto it = first; it != last; ++it) jobs.push_back(it->second);
  }
  for (auto& job : jobs) job->request_stop();
  return jobs.size();
}

void JobRegistry::shutdown() {
  std::lock_guard one_at_a_time(core_->shutdown_mutex);
  std::vector<std::shared_ptr<LiveJob>> jobs;
  {
    std::lock_guard lock(core_->mutex);
    core_->closed = true;
    for (auto& [id, job] : core_->live) jobs.push_back(job);
  }
  for (auto& job : jobs) job->request_stop();
  jobs.clear();

  const auto self = std::this_thread::get_id();
  std::unique_lock lock(core_->mutex);
  for (auto it = core_->threads.begin(); it != core_->threads.end();) {
    if (!it->thread.joinable()) {
      ++it;
      continue;
    }
    if (it->thread.get_id() == self) {
      // The last owner went on a job thread: that thread finishes on its own and only touches
      // the core, which it keeps alive.
      it->thread.detach();
      ++it;
      continue;
    }
    std::thread& t = it->thread;
    lock.unlock();
    t.join();  // the list only shrinks under reap, which a closed registry never runs
    lock.lock();
    it = core_->threads.erase(it);
  }
}

std::size_t JobRegistry::live() const {
  std::lock_guard lock(core_->mutex);
  return core_->live.size();
}

std::size_t JobRegistry::live(std::string_view transfer_id) const {
  std::lock_guard lock(core_->mutex);
  return core_->live.count(std::string(transfer_id));
}

std::size_t JobRegistry::running_threads() const {
  std::lock_guard lock(core_->mutex);
  std::size_t n = 0;
  for (const auto& t : core_->threads) n += t.finished ? 0 : 1;
  return n;
}

bool JobRegistry::closed() const {
  std::lock_guard lock(core_->mutex);
  return core_->closed;
}

}  // namespace lanternwick::transfer

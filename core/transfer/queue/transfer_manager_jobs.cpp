#include <utility>

#include "core/transfer/queue/transfer_manager.h"
#include "core/transfer/queue/transfer_manager_shared.h"

namespace lanternwick::transfer {

// One submitted job until it gets its thread: what the thread will need.
struct TransferManager::JobTask {
  TransferManager manager;
  std::string transfer_id;
  state::TransferKind direction;
  QueueSlotPermit queue_permit;
  JobBody body;
  JobLease lease;
  std::optional<ConcurrencyPermit> scheduler_permit;
};

JobContext::JobContext(TransferManager manager, std::string transfer_id,
                       state::TransferKind direction, std::stop_token stop,
                       std::optional<ConcurrencyPermit> scheduler_permit,
                       QueueSlotPermit queue_permit)
    : manager_(std::move(manager)),
      transfer_id_(std::move(transfer_id)),
      direction_(direction),
      stop_(std::move(stop)),
      admitted_(scheduler_permit.has_value()),
      scheduler_permit_(std::move(scheduler_permit)),
      queue_permit_(std::move(queue_permit)) {}

JobContext::~JobContext() = default;

std::optional<ConcurrencyPermit> JobContext::take_scheduler_permit() noexcept {
  return std::exchange(scheduler_permit_, std::nullopt);
}

void TransferManager::launch(const std::shared_ptr<JobTask>& task,
                             std::optional<ConcurrencyPermit> permit) {
  task->scheduler_permit = std::move(permit);
  task->lease.job().clear_stop_hook();
  JobRegistry& registry = task->manager.shared_->jobs;
  JobLease lease = std::move(task->lease);
  std::string start_error;
  const bool started = registry.start(
      std::move(lease),
      [task](std::stop_token stop) {
        JobBody body = std::move(task->body);
        JobContext context(task->manager, task->transfer_id, task->direction, std::move(stop),
                           std::move(task->scheduler_permit), std::move(task->queue_permit));
        // The job's thread boundary: whatever escapes the body (a refused thread start deep in a
        // pipeline, memory running out) ends this transfer, never the process.
        std::string panic;
        try {
          body(context);
        } catch (const std::exception& e) {
          panic = std::string("task panicked: ") + e.what();
        } catch (...) {
          panic = "task panicked: unknown exception";
        }
        body = nullptr;
        if (!panic.empty()) end_panicked(task->manager, task->transfer_id, panic);
      },
      &start_error);
  if (!started && !start_error.empty()) {
    end_panicked(task->manager, task->transfer_id, start_error);
  }
}

void TransferManager::end_panicked(const TransferManager& manager, std::string_view transfer_id,
                                   const std::string& panic) noexcept {
  try {
    manager.fail_transfer(transfer_id, CoreError::state(panic));
  } catch (...) {
    // Nothing is left to tell: the row stays as it is, and the next start's recovery marks it.
  }
}

void TransferManager::submit_job(std::string transfer_id, state::TransferKind direction,
                                 QueueSlotPermit queue_permit, JobBody body) const {
  if (is_shut_down()) return;
  JobLease lease = shared_->jobs.enter(transfer_id);
  if (!lease) return;
  std::shared_ptr<LiveJob> job = lease.shared_job();
  auto task = std::make_shared<JobTask>(JobTask{*this, std::move(transfer_id), direction,
                                                std::move(queue_permit), std::move(body),
                                                std::move(lease), std::nullopt});

  // Already cancelled: no point queueing; the job's slot guard ends it at once.
  if (auto control = control_for(task->transfer_id); control && control->cancelled) {
    launch(task, std::nullopt);
    return;
  }

  ConcurrencyGate gate = this->gate(direction);
  auto ticket = gate.enqueue([task](ConcurrencyPermit permit) { launch(task, std::move(permit)); });
  if (!ticket) return;  // closed by the shutdown: the task and its permits go here
  // A stop while queued takes the job out of the FIFO and runs it without a permit; the hook holds
  // neither the task nor the entry, so nothing keeps them alive but the gate.
  std::weak_ptr<JobTask> weak = task;
  task.reset();
  job->set_stop_hook([gate, ticket = *ticket, weak]() mutable {
    auto admit = gate.withdraw(ticket);
    if (!admit) return;
    if (auto t = weak.lock()) launch(t, std::nullopt);
  });
}

std::size_t TransferManager::signal_cancel(std::string_view transfer_id) const {
  return shared_->jobs.stop(transfer_id);
}

std::size_t TransferManager::live_jobs() const { return shared_->jobs.live(); }

std::size_t TransferManager::live_jobs(std::string_view transfer_id) const {
  return shared_->jobs.live(transfer_id);
}

std::size_t TransferManager::job_threads() const { return shared_->jobs.running_threads(); }

void TransferManager::shutdown() const { shared_->shutdown(); }

bool TransferManager::is_shut_down() const noexcept {
  return shared_->shut_down.load(std::memory_order_acquire);
}

void TransferManager::Shared::shutdown() {
  shut_down.store(true, std::memory_order_release);
  {
    // Dropping the queued callbacks drops their jobs: permits back, registry left.
    auto uploads = upload_gate.close();
    auto downloads = download_gate.close();
  }
  jobs.shutdown();
  progress.close();
}

}  // namespace lanternwick::transfer

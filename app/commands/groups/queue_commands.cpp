// The queue commands: status, error history, pause and resume, clearing, cancel and retry.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/commands/call/arg_readers.h"
#include "app/commands/answers/transfer_answers.h"
#include "app/commands/groups/queue_commands.h"
#include "app/state/app_state.h"
#include "core/transfer/transfer_retry.h"

namespace lanternwick::commands {
namespace {

// The state and the transferId argument, in that order, for the commands on one transfer.
struct OneTransfer {
  // Shared ownership keeps the state alive for as long as the caller holds this struct.
  std::shared_ptr<app::AppState> state;
  std::string transfer_id;
};

// An empty result means the call has already been answered with the failure, so the caller must
// return without answering again.
std::optional<OneTransfer> read_one_transfer(CommandCall& call) {
  auto state = call.state<app::AppState>();
  if (!state) {
    call.fail(state.error());
    return std::nullopt;
  }
  auto id = read_text_arg(call.invoke(), "transferId");
  if (!id) {
    call.fail(id.error());
    return std::nullopt;
  }
  return OneTransfer{std::move(*state), std::move(*id)};
}

}  // namespace

void handle_queue_status(CommandCall& call) {
  auto state = call.state<app::AppState>();
  if (!state) return call.fail(state.error());
  auto status = (*state)->transfers.queue_status();
  if (!status) return call.fail(status.error());
  call.succeed(queue_status_text(*status));
}

void handle_get_transfer_errors(CommandCall& call) {
  auto target = read_one_transfer(call);
  if (!target) return;
  // This reads the store directly; the id is not checked first, so an unknown one is no error
  // here.
  auto records = target->state->transfers.store().errors_for_transfer(target->transfer_id);
  if (!records) return call.fail(records.error());
  // The list is appended to the string, so it must start out empty for the answer to be the list
  // alone.
  std::string out;
  append_json_list(out, *records);
  call.succeed(std::move(out));
}

void handle_pause_transfer(CommandCall& call) {
  auto target = read_one_transfer(call);
  if (!target) return;
  // The acknowledgement below is built from the id as the page sent it, and only after the manager
  // reported no error.
  if (auto paused = target->state->transfers.pause_transfer(target->transfer_id); !paused) {
    return call.fail(paused.error());
  }
  call.succeed(transfer_ack_json(target->transfer_id));
}

void handle_resume_transfer(CommandCall& call) {
  auto target = read_one_transfer(call);
  if (!target) return;
  if (auto resumed = target->state->transfers.resume_transfer(target->transfer_id); !resumed) {
    return call.fail(resumed.error());
  }
  call.succeed(transfer_ack_json(target->transfer_id));
}

void handle_clear_completed_transfers(CommandCall& call) {
  auto state = call.state<app::AppState>();
  if (!state) return call.fail(state.error());
  auto removed = (*state)->transfers.clear_completed();
  if (!removed) return call.fail(removed.error());
  // The bare decimal is itself valid JSON: three removed transfers answer 3, and none answer 0.
  call.succeed(std::to_string(*removed));
}

void handle_cancel_transfer(CommandCall& call) {
  auto target = read_one_transfer(call);
  if (!target) return;
  // Success means only that the manager reported no error. A transfer that had already completed
  // is acknowledged in the same way, so the page cannot take the answer as proof that something
  // was stopped.
  if (auto cancelled = target->state->transfers.cancel_transfer(target->transfer_id); !cancelled) {
    return call.fail(cancelled.error());
  }
  call.succeed(transfer_ack_json(target->transfer_id));
}

void handle_retry_all_failed(CommandCall& call) {
  auto state = call.state<app::AppState>();
  if (!state) return call.fail(state.error());

  // Restores an account session when it can; a transfer that still has none fails in its job.
  (void)(*state)->auth.ensure_session(std::nullopt, std::nullopt, call.stop());

  transfer::RetryHooks hooks;
  // The retry pass gets the same stop signal as the session step above, so a stop requested during
  // either one can be seen by it.
  hooks.stop = call.stop();
  // The predicate accepts whatever transfer it is shown, so the choice of what can be retried
  // rests with the manager.
  auto requeued = (*state)->transfers.retry_matching(
      [](const state::PersistedTransfer&) { return true; }, hooks);
  if (!requeued) return call.fail(requeued.error());
  // Having nothing to requeue is a success that answers 0.
  call.succeed(std::to_string(*requeued));
}

}  // namespace lanternwick::commands

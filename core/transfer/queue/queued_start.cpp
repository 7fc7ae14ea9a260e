#include "core/transfer/queue/queued_start.h"

#include <string>
#include <utility>

namespace lanternwick::transfer {

Result<TransferControl> install_control(const TransferManager& manager,
                                        std::string_view transfer_id, TransferControl control) {
  // Read and write are two holds of the lock: a pause between them is one that came before the
  // save or claim, which the installed control is meant to replace.
  auto previous = manager.control_for(transfer_id);
  if (!previous) return fail(std::move(previous.error()));
  if (auto set = manager.set_control(transfer_id, control); !set) return fail(std::move(set.error()));
  return *previous;
}

void withdraw_control(const TransferManager& manager, std::string_view transfer_id,
                      const TransferControl& installed, const TransferControl& previous) {
  auto now = manager.control_for(transfer_id);
  if (!now || *now != installed) return;
  (void)manager.set_control(transfer_id, previous);
}

Result<bool> may_start_job(const TransferManager& manager, std::string_view transfer_id) {
  auto control = manager.control_for(transfer_id);
  if (!control) return fail(std::move(control.error()));
  if (!control->cancelled) return true;
  // A failure here leaves the write to the cancellation, which makes it too.
  (void)manager.set_state(transfer_id, state::PersistedTransferState::Cancelled);
  return false;
}

CoreError panic_error(std::exception_ptr thrown) {
  try {
    std::rethrow_exception(std::move(thrown));
  } catch (const std::exception& e) {
    return CoreError::state(std::string("task panicked: ") + e.what());
  } catch (...) {
    return CoreError::state("task panicked: unknown exception");
  }
}

void fail_unstarted(const TransferManager& manager, std::string_view transfer_id,
                    const CoreError& error) noexcept {
  try {
    manager.fail_transfer(transfer_id, error);
  } catch (...) {
    // Nothing is left to tell: the row stays as it is, and the next start's recovery marks it.
  }
}

}  // namespace lanternwick::transfer

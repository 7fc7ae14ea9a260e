#include "core/transfer/transfer_manager.h"
#include "core/transfer/transfer_retry.h"

namespace lanternwick::transfer {

Result<std::size_t> TransferManager::retry_matching(
    const std::function<bool(const state::PersistedTransfer&)>& keep) const {
  return retry_matching(keep, RetryHooks{});
}

Result<std::size_t> TransferManager::retry_matching(
    const std::function<bool(const state::PersistedTransfer&)>& keep,
    const RetryHooks& hooks) const {
  // A non-candidate must not reach retry_transfer: a download would ask the service for a fresh
  // plan before the store's claim turned it away.
  return retry_all(
      [&keep](const state::PersistedTransfer& transfer) {
        return is_retry_candidate(transfer) && keep(transfer);
      },
      hooks);
}

}  // namespace lanternwick::transfer

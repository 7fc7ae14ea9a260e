/*
 * Gives each progress state a fixed name; the switch has no default case, so compilers can warn
 * when a new state is left out.
 */
#include "core/transfer/queue/transfer_progress.h"

namespace lanternwick::transfer {

std::string_view progress_state_name(TransferProgressState state) noexcept {
  switch (state) {
    case TransferProgressState::Queued:
      return "Queued";
    case TransferProgressState::Running:
      return "Running";
    case TransferProgressState::Finalizing:
      return "Finalizing";
    case TransferProgressState::Paused:
      return "Paused";
    case TransferProgressState::Completed:
      return "Completed";
    case TransferProgressState::Failed:
      return "Failed";
    case TransferProgressState::Cancelled:
      return "Cancelled";
  }
  // Reached only by a value outside the enumeration.
  return "Queued";
}

}  // namespace lanternwick::transfer

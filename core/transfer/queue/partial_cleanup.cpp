/*
 * Maps each cleanup reason to its fixed text through a switch that has no default.
 */
#include "core/transfer/queue/partial_cleanup.h"

namespace lanternwick::transfer {

std::string_view partial_cleanup_reason_text(PartialCleanupReason reason) noexcept {
  switch (reason) {
    case PartialCleanupReason::Cancelled:
      return "cancelled";
    case PartialCleanupReason::InvalidPartial:
      return "invalid_partial";
    case PartialCleanupReason::ClearCompleted:
      return "clear_completed";
    case PartialCleanupReason::Retention:
      return "retention";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "cancelled";
}

}  // namespace lanternwick::transfer

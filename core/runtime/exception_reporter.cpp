/*
 * Keeps one process-wide function pointer in an atomic that installers store and thread boundaries
 * load.
 */
#include "core/runtime/exception_reporter.h"

#include <atomic>

namespace lanternwick {
namespace {

std::atomic<ExceptionReporter>& reporter_slot() {
  static std::atomic<ExceptionReporter> slot{nullptr};
  return slot;
}

}  // namespace

void set_exception_reporter(ExceptionReporter reporter) noexcept {
  reporter_slot().store(reporter, std::memory_order_release);
}

bool report_boundary_exception(std::exception_ptr error,
                               const std::source_location& boundary) noexcept {
  // Loaded once, so a reporter removed between the null check and the call cannot turn into a null
  // call.
  ExceptionReporter reporter = reporter_slot().load(std::memory_order_acquire);
  if (reporter == nullptr) return false;
  reporter(std::move(error), boundary);
  return true;
}

}  // namespace lanternwick

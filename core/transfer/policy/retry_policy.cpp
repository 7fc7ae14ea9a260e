/*
 * Decides whether and when a failed attempt is repeated. backoff_delay() draws a random wait below
 * the ceiling from backoff_ceiling_ms(), and retry_class() sorts errors by kind, looking further
 * only at a server error's status and an io error's text. io_error_to_core() writes the OS
 * description into the message, which is the text retry_class() later searches.
 */
#include "core/transfer/policy/retry_policy.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <random>
#include <string>
#include <system_error>

#include "core/text/ascii.h"

namespace lanternwick::transfer {
namespace {

std::mt19937_64& thread_generator() {
  // Seeded once per thread, on its first draw; being thread-local, it needs no lock.
  thread_local std::mt19937_64 generator = [] {
    std::random_device device;  // getrandom(2) on Linux
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  return generator;
}

}  // namespace

std::uint64_t RetryPolicy::backoff_ceiling_ms(std::uint32_t failed_attempt) const noexcept {
  if (failed_attempt == 0) return 0;
  // Attempt 1 shifts by 0 and so waits up to the base delay. The cap of 30 keeps the shift within
  // the 64-bit width for any attempt number.
  const std::uint32_t shift = std::min<std::uint32_t>(failed_attempt - 1, 30);
  const std::uint64_t factor = std::uint64_t{1} << shift;
  std::uint64_t ceiling = std::numeric_limits<std::uint64_t>::max();
  // Tested by division because the product itself could wrap; if it would, the ceiling stays at
  // the maximum and max_delay_ms decides. With base 500 and max 30000, attempt 3 gives 500 * 4 =
  // 2000, and attempt 7 gives 32000, cut to 30000.
  if (base_delay_ms <= std::numeric_limits<std::uint64_t>::max() / factor) {
    ceiling = base_delay_ms * factor;
  }
  return std::min(ceiling, max_delay_ms);
}

std::chrono::milliseconds RetryPolicy::backoff_delay(std::uint32_t failed_attempt) const {
  const std::uint64_t ceiling = backoff_ceiling_ms(failed_attempt);
  if (ceiling == 0) return std::chrono::milliseconds(0);
  std::uniform_int_distribution<std::uint64_t> draw(0, ceiling);
  const std::uint64_t ms = draw(thread_generator());
  // max_delay_ms is far below what milliseconds can hold for every policy this engine uses; clamp
  // anyway so a hostile policy cannot wrap the count.
  constexpr auto kMaxCount =
      static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(
      std::min(ms, kMaxCount)));
}

std::string_view retry_class_name(RetryClass cls) noexcept {
  return cls == RetryClass::Retryable ? "Retryable" : "Fatal";
}

RetryClass retry_class(const CoreError& error) noexcept {
  switch (error.kind()) {
    case ErrorKind::Network:
    case ErrorKind::Timeout:
    case ErrorKind::RateLimited:
    case ErrorKind::CircuitOpen:
    case ErrorKind::Offline:
      return RetryClass::Retryable;
    case ErrorKind::Server: {
      const auto status = error.status();
      if ((status >= 500 && status <= 599) || status == 408 || status == 429) {
        return RetryClass::Retryable;
      }
      return RetryClass::Fatal;
    }
    case ErrorKind::Io: {
      // Matched against the message text because the kind alone does not tell these causes apart.
      // Rewording an io message can therefore change whether it is retried.
      static constexpr std::string_view kFinalCauses[] = {
          "no space", "permission denied", "read-only", "operation not supported",
          "unsupported operation", "operation not permitted"};
      for (auto cause : kFinalCauses) {
        if (text::ascii_icontains(error.message(), cause)) return RetryClass::Fatal;
      }
      return RetryClass::Retryable;
    }
    // A new error kind is final until it is listed above.
    default:
      return RetryClass::Fatal;
  }
}

CoreError io_error_to_core(std::string_view context, int errno_value) {
  std::string message(context);
  message += ": ";
  message += std::system_category().message(errno_value);
  // A full disk or an exhausted quota gets its own kind here, so it does not depend on the text
  // search for io errors.
  if (errno_value == ENOSPC || errno_value == EDQUOT) {
    return CoreError::disk_full(std::move(message));
  }
  return CoreError::io(std::move(message));
}

}  // namespace lanternwick::transfer

#pragma once
// This folder (core/transfer/policy) holds the engine's pure rules, which know nothing of the
// manager: retry delays and the retry decision, bandwidth pacing, the stall watchdog of one
// request, speed samples, the engine's timing constants, the service's numeric texts and the
// clock readings every row takes. Everything above it may use them.
//
// Retry policy of the transfer engine: how long to wait after a failed attempt, whether another
// attempt can help, and how file-system failures become error kinds.
//
// Two fixed policies exist and neither is configurable: the job-level policy of every transfer
// attempt loop, and the tighter one a multipart upload applies to a single part. Everything here is
// pure and thread-safe; backoff_delay draws from a per-thread generator seeded from the OS, so
// concurrent jobs never share random state.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "core/error/error.h"

namespace lanternwick::transfer {

struct RetryPolicy {
  std::uint64_t base_delay_ms;
  std::uint64_t max_delay_ms;
  std::uint32_t max_attempts;

  // The wait after attempt `failed_attempt` failed: none for attempt 0; otherwise drawn uniformly
  // from 0 to min(base * 2^min(n-1, 30), max) milliseconds, both ends included (full jitter). The
  // ceiling saturates rather than overflows for any attempt number.
  std::chrono::milliseconds backoff_delay(std::uint32_t failed_attempt) const;

  // The upper end of that draw, exposed so callers and tests can reason about bounds.
  std::uint64_t backoff_ceiling_ms(std::uint32_t failed_attempt) const noexcept;
};

// Whole-transfer attempts: 500 ms, doubling up to 30 s, 8 attempts.
inline constexpr RetryPolicy kTransferRetryPolicy{500, 30000, 8};
// One part of a multipart upload: 250 ms, up to 2 s, 3 tries.
inline constexpr RetryPolicy kPartRetryPolicy{250, 2000, 3};

enum class RetryClass { Retryable, Fatal };

// "Retryable" or "Fatal", as the `class` log field shows it.
std::string_view retry_class_name(RetryClass cls) noexcept;

// Whether another attempt can help, decided from the error alone. Transport trouble, time-outs,
// rate limiting, an open circuit and being offline are worth retrying, as are 5xx, 408 and 429;
// an io error is retried unless it names a cause no retry fixes (no space, permission denied or
// an operation not permitted, a read-only or unsupported file system). Everything else, cancellation (a state error) included,
// is final.
RetryClass retry_class(const CoreError& error) noexcept;

// A failed file operation as a CoreError: disk_full for ENOSPC and EDQUOT (the only full-disk
// codes on Linux), io for every other code. The message is "{context}: {the OS description}".
CoreError io_error_to_core(std::string_view context, int errno_value);

}  // namespace lanternwick::transfer

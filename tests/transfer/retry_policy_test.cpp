/*
 * Pins down the decisions behind a transfer retry: whether an error is worth another try, which
 * error an errno turns into, and how long to wait before trying again. Classification and errno
 * mapping meet in the error text: io_error_to_core adds the system's message for the code, and
 * retry_class must then tell EACCES from EIO although both arrive as Io errors. Delays are checked
 * in two steps, first the exact ceiling for an attempt number, then random draws that must fall
 * between zero and that ceiling.
 */
#include "core/transfer/policy/retry_policy.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

namespace lanternwick::transfer {
namespace {

TEST(RetryClass, FollowsTheKindTable) {
  struct Case {
    CoreError error;
    RetryClass expected;
  };
  // Server errors are retryable from 500 to 599 and for 408 and 429, so 599 and 600 sit on either
  // side of the upper edge. Io errors share one kind and are told apart by their message, whatever
  // its letter case.
  const Case cases[] = {
      {CoreError::network("reset"), RetryClass::Retryable},
      {CoreError::timeout("slow"), RetryClass::Retryable},
      {CoreError::rate_limited(), RetryClass::Retryable},
      {CoreError::circuit_open(), RetryClass::Retryable},
      {CoreError::offline(), RetryClass::Retryable},
      {CoreError::server(503, "busy"), RetryClass::Retryable},
      {CoreError::server(500, "x"), RetryClass::Retryable},
      {CoreError::server(599, "x"), RetryClass::Retryable},
      {CoreError::server(408, "x"), RetryClass::Retryable},
      {CoreError::server(429, "x"), RetryClass::Retryable},
      {CoreError::server(400, "x"), RetryClass::Fatal},
      {CoreError::server(404, "x"), RetryClass::Fatal},
      {CoreError::server(413, "x"), RetryClass::Fatal},
      {CoreError::server(600, "x"), RetryClass::Fatal},
      {CoreError::io("open part: PERMISSION DENIED"), RetryClass::Fatal},
      {CoreError::io("write: No space left on device"), RetryClass::Fatal},
      {CoreError::io("rename: Read-only file system"), RetryClass::Fatal},
      {CoreError::io("sync: Operation not supported"), RetryClass::Fatal},
      {CoreError::io("unsupported operation"), RetryClass::Fatal},
      {CoreError::io("read: unexpected end of file"), RetryClass::Retryable},
      {CoreError::unauthorized(), RetryClass::Fatal},
      {CoreError::forbidden(), RetryClass::Fatal},
      {CoreError::not_found(), RetryClass::Fatal},
      {CoreError::invalid_input("x"), RetryClass::Fatal},
      {CoreError::state("transfer cancelled"), RetryClass::Fatal},
      {CoreError::disk_full("x"), RetryClass::Fatal},
      {CoreError::checksum_mismatch("x"), RetryClass::Fatal},
      {CoreError::quota_exceeded("x"), RetryClass::Fatal},
      {CoreError::unknown("x"), RetryClass::Fatal},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(retry_class(c.error), c.expected) << c.error.display();
  }
  EXPECT_EQ(retry_class_name(RetryClass::Retryable), "Retryable");
  EXPECT_EQ(retry_class_name(RetryClass::Fatal), "Fatal");
}

TEST(IoErrorToCore, OnlyTheLinuxFullDiskCodesAreDiskFull) {
  const auto full = io_error_to_core("write part file", ENOSPC);
  EXPECT_TRUE(full.is(ErrorKind::DiskFull));
  EXPECT_EQ(full.display(), "disk full: write part file: No space left on device");
  EXPECT_TRUE(io_error_to_core("write part file", EDQUOT).is(ErrorKind::DiskFull));
  // 39 is "directory not empty" here, whatever it means elsewhere.
  const auto not_empty = io_error_to_core("remove folder", ENOTEMPTY);
  EXPECT_TRUE(not_empty.is(ErrorKind::Io));
  EXPECT_EQ(not_empty.display(), "io error: remove folder: Directory not empty");
  // The Io kind alone does not settle the class: "Permission denied" makes the first fatal, while
  // the message for EIO matches none of the fatal texts and stays retryable.
  EXPECT_EQ(retry_class(io_error_to_core("open", EACCES)), RetryClass::Fatal);
  EXPECT_EQ(retry_class(io_error_to_core("read", EIO)), RetryClass::Retryable);
}

TEST(BackoffDelay, CeilingsDoubleSaturateAndCap) {
  // The index is the attempt number. Attempt 0 has no delay, attempt 1 starts at 500 ms, and each
  // later one doubles until attempt 7, where 32000 is cut to the cap of 30000.
  const std::uint64_t manager[] = {0, 500, 1000, 2000, 4000, 8000, 16000, 30000, 30000};
  for (std::uint32_t n = 0; n < std::size(manager); ++n) {
    EXPECT_EQ(kTransferRetryPolicy.backoff_ceiling_ms(n), manager[n]) << n;
  }
  EXPECT_EQ(kTransferRetryPolicy.backoff_ceiling_ms(4'000'000'000u), 30000u);
  EXPECT_EQ(kPartRetryPolicy.backoff_ceiling_ms(1), 250u);
  EXPECT_EQ(kPartRetryPolicy.backoff_ceiling_ms(2), 500u);
  // The ceiling for attempt 31 would be 2^40 doubled 30 times, or 2^70, which does not fit in 64
  // bits. The cap is the largest value, so it cannot hide a wrapped product.
  const RetryPolicy huge{std::uint64_t{1} << 40, UINT64_MAX, 8};
  EXPECT_EQ(huge.backoff_ceiling_ms(31), UINT64_MAX);  // saturates instead of wrapping
  const RetryPolicy zero{0, 1000, 8};
  EXPECT_EQ(zero.backoff_delay(3).count(), 0);
}

TEST(BackoffDelay, DrawsStayInsideTheInclusiveRange) {
  EXPECT_EQ(kTransferRetryPolicy.backoff_delay(0).count(), 0);
  for (std::uint32_t n : {1u, 7u, 4'000'000'000u}) {
    const auto ceiling = static_cast<std::int64_t>(kTransferRetryPolicy.backoff_ceiling_ms(n));
    // Bounds alone would also pass for a constant delay. Over 2000 draws, a spread over the range
    // must land on both sides of the middle.
    bool below_half = false;
    bool above_half = false;
    for (int i = 0; i < 2000; ++i) {
      const auto d = kTransferRetryPolicy.backoff_delay(n).count();
      ASSERT_GE(d, 0);
      ASSERT_LE(d, ceiling);
      below_half |= d < ceiling / 2;
      above_half |= d > ceiling / 2;
    }
    EXPECT_TRUE(below_half && above_half) << "not spread over the range for attempt " << n;
  }
}

}  // namespace
}  // namespace lanternwick::transfer

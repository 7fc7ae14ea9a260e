/*
 * Splits batches of expected files into runs with upload_run_length and checks the sizes. The
 * helper feeds each answer back in as the previous run, so a whole sequence can be compared with
 * fixed lists and with general limits.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/transfer/upload/upload_batch.h"

namespace lanternwick::transfer {
namespace {

// Ends only because each run is above zero; a run of 0 would loop forever.
std::vector<std::size_t> runs_of(std::size_t expected) {
  std::vector<std::size_t> runs;
  for (std::size_t first = 0, previous = 0; first < expected;) {
    previous = upload_run_length(first, previous, expected);
    runs.push_back(previous);
    first += previous;
  }
  return runs;
}

TEST(UploadRunLength, ShortAtBothEndsGrowingThenHalvingWhatIsLeft) {
  using Runs = std::vector<std::size_t>;
  EXPECT_EQ(runs_of(1), Runs({1}));
  EXPECT_EQ(runs_of(256), Runs({256}));
  EXPECT_EQ(runs_of(300), Runs({150, 150}));
  EXPECT_EQ(runs_of(600), Runs({256, 172, 172}));
  // Growth is by half until the cap of 2000. After 7320 files 2680 are left: 1468 leaves 1212, 734
  // leaves 478, and that splits evenly.
  EXPECT_EQ(runs_of(10000), Runs({256, 384, 576, 864, 1296, 1944, 2000, 1468, 734, 239, 239}));
}

TEST(UploadRunLength, EveryBatchIsCoveredWithinTheLimits) {
  for (std::size_t expected : {2u, 257u, 511u, 2000u, 4097u, 9999u, 10000u}) {
    const auto runs = runs_of(expected);
    std::size_t sum = 0;
    for (std::size_t k = 0; k < runs.size(); ++k) {
      sum += runs[k];
      EXPECT_GT(runs[k], 0u);
      EXPECT_LE(runs[k], kUploadBatchRows);
      if (k > 0 && k + 1 < runs.size()) {
        EXPECT_LE(runs[k], runs[k - 1] * 3 / 2) << expected << " run " << k;
      }
      // The rows saved after a long run leave time to start its jobs.
      if (runs[k] >= 2 * kLastUploadRun) {
        // The sum already includes this run: 1468 leaves 1212, and at least 734 is required.
        EXPECT_GE(expected - sum, runs[k] / 2) << expected << " run " << k;
      }
    }
    EXPECT_EQ(sum, expected);
    EXPECT_LE(runs.back(), kLastUploadRun) << expected;
  }
}

TEST(UploadRunLength, FilesBeyondThoseExpectedKeepGrowingUpToTheLimit) {
  EXPECT_EQ(upload_run_length(5, 0, 5), kFirstUploadRun);
  // Here the position is already past the expected count, so only growth and cap apply: 256 gives
  // 384, 2000 would give 3000 but is capped, and 1 stays 1 after rounding down.
  EXPECT_EQ(upload_run_length(7, 256, 3), 384u);
  EXPECT_EQ(upload_run_length(9000, 2000, 10), kUploadBatchRows);
  EXPECT_EQ(upload_run_length(0, 1, 0), 1u);
}

}  // namespace
}  // namespace lanternwick::transfer

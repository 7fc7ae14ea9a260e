// Held and pending parts of a multipart upload, and the dispatch loop's batch and window rules.

#include "core/transfer/upload/put/upload_parts.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/transfer/upload/put/upload_dispatch.h"

namespace lanternwick::transfer {
namespace {

using Parts = std::vector<api::CompletedUploadPart>;
using Numbers = std::vector<std::uint32_t>;

TEST(SortDedupParts, DropsJunkAndKeepsTheFirstOfRepeats) {
  // With a part count of 3, numbers 0 and 4 fall outside 1 to 3 and go. Both entries for part 2 go
  // too, since a tag of only white space counts as missing, and that includes the ideographic
  // space U+3000, not just ASCII blanks. The first usable entry in list order wins a repeat, so
  // "a1" beats "a2", and the result is sorted by number.
  const Parts listed = {
      {3, "\"c\""},  {0, "\"zero\""}, {2, " \t"},    {4, "\"beyond\""},
      {1, "\"a1\""}, {2, "\u3000"},   {1, "\"a2\""}, {3, "\"c2\""},
  };
  EXPECT_EQ(sort_dedup_parts(listed, 3), (Parts{{1, "\"a1\""}, {3, "\"c\""}}));
  EXPECT_TRUE(sort_dedup_parts(listed, 0).empty());
}

TEST(PendingParts, AreThoseNotHeld) {
  const Parts held = {{1, "a"}, {3, "c"}};
  EXPECT_EQ(collect_part_numbers(completed_part_set(held), 3), (Numbers{2}));
  // With nothing held, the whole range 1 to the part count is pending; numbering starts at 1, not
  // 0.
  EXPECT_EQ(collect_part_numbers({}, 4), (Numbers{1, 2, 3, 4}));
  EXPECT_TRUE(collect_part_numbers(completed_part_set(held), 0).empty());
  EXPECT_TRUE(collect_part_numbers({1, 2}, 2).empty());
}

TEST(HeldParts, ComeFromTheStatusPlanWhenThereIsOne) {
  api::DirectUploadInfo plan;
  plan.part_count = 3;
  plan.completed_parts = {{1, "plan"}};
  EXPECT_EQ(held_parts(plan, nullptr), (Parts{{1, "plan"}}));

  api::UploadStatusResponse status;
  // A status that carries no upload plan of its own falls back to the plan passed in, just as a
  // null status does.
  EXPECT_EQ(held_parts(plan, &status), (Parts{{1, "plan"}}));
  status.direct_upload = plan;
  // The status plan replaces the other one rather than merging with it, so part 1 disappears. Its
  // list is filtered as well: 9 exceeds the part count of 3, and part 2 has an empty tag.
  status.direct_upload->completed_parts = {{3, "status"}, {9, "junk"}, {2, ""}};
  EXPECT_EQ(held_parts(plan, &status), (Parts{{3, "status"}}));
}

TEST(HeldBytes, SumTheLayoutOrReadTheSinglePutCount) {
  const std::uint64_t part = 5242880;
  // The file is two full parts and one byte, so part 3 holds 1 byte and parts 1 and 3 together
  // give part + 1.
  EXPECT_EQ(held_multipart_bytes(Parts{{1, "a"}, {3, "c"}}, 2 * part + 1, part, 3), part + 1);
  EXPECT_EQ(held_multipart_bytes(Parts{}, 2 * part + 1, part, 3), 0u);
  // A file of exactly two parts leaves no bytes for a third, so the layout is an error rather than
  // a part of length 0.
  EXPECT_EQ(held_multipart_bytes(Parts{{3, "c"}}, 2 * part, part, 3).error(),
            CoreError::state("invalid direct upload part layout"));

  api::UploadStatusResponse status;
  EXPECT_EQ(held_single_put_bytes(nullptr, 10), 0u);
  // The count arrives as text: 12 is capped at the file size of 10, and text that is no number
  // counts as 0 bytes held.
  for (const auto& [text, expected] : std::vector<std::pair<std::string, std::uint64_t>>{
           {"12", 10}, {"4", 4}, {"ten", 0}, {"", 0}}) {
    status.uploaded_bytes = text;
    EXPECT_EQ(held_single_put_bytes(&status, 10), expected) << text;
  }
}

TEST(FinalCompletedParts, MustNameEveryPart) {
  const Parts finished = {{2, "b"}, {1, "a"}, {3, "c"}, {2, "b again"}};
  EXPECT_EQ(final_completed_parts(finished, 3), (Parts{{1, "a"}, {2, "b"}, {3, "c"}}));
  EXPECT_EQ(final_completed_parts(Parts{{1, "a"}, {3, "c"}}, 3).error(),
            CoreError::state("direct multipart upload has 2 completed parts, expected 3"));
}

TEST(DispatchArithmetic, BatchWindowAndWorkers) {
  struct Case {
    std::uint32_t max_part_batch_size;
    std::uint64_t range_workers;
    std::uint32_t batch;
    std::uint64_t workers;
    std::uint64_t window;
  };
  // The batch is clamped to 1 to 100. Zero workers become 4, and more than 24 become 24. The
  // window is workers divided by batch, rounded up: 24 workers with batches of 10 need 3 requests.
  const std::vector<Case> cases = {
      {0, 24, 1, 24, 24}, {250, 24, 100, 24, 1}, {100, 24, 100, 24, 1}, {10, 24, 10, 24, 3},
      {0, 0, 1, 4, 4},    {8, 0, 8, 4, 1},       {1, 100, 1, 24, 24},   {5, 1, 5, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.max_part_batch_size) + "/" + std::to_string(c.range_workers));
    const std::uint32_t batch = part_batch_size(c.max_part_batch_size);
    const std::uint64_t workers = part_worker_count(c.range_workers);
    EXPECT_EQ(batch, c.batch);
    EXPECT_EQ(workers, c.workers);
    EXPECT_EQ(sign_request_window(workers, batch), c.window);
  }
  // Zero inputs still allow one request, and the window itself stops at 24.
  EXPECT_EQ(sign_request_window(0, 0), 1u);
  EXPECT_EQ(sign_request_window(1000, 1), 24u);
}

TEST(DispatchArithmetic, BatchesQueueAndSigners) {
  const Numbers pending = {2, 3, 5, 7, 11, 13, 17};
  const auto batches = part_batches(pending, 3);
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0], (Numbers{2, 3, 5}));
  EXPECT_EQ(batches[2], (Numbers{17}));
  EXPECT_TRUE(part_batches({}, 3).empty());
  EXPECT_EQ(part_batches(pending, 0).size(), pending.size());

  SignedUrlQueue queue = {{1, "u1", 5}};
  extend_signed_url_queue(queue, {{2, "u2", 5}, {3, "u3", 1}});
  ASSERT_EQ(queue.size(), 3u);
  EXPECT_EQ(queue.back().part_number, 3u);

  // More URLs are wanted while the queue holds at most twice the worker count, 8 for 4 workers; 0
  // workers count as 1.
  EXPECT_TRUE(signed_queue_wants_more(8, 4));
  EXPECT_FALSE(signed_queue_wants_more(9, 4));
  EXPECT_TRUE(signed_queue_wants_more(2, 0));
  EXPECT_FALSE(signed_queue_wants_more(3, 0));

  // The free places in the window, capped by the last argument: 4 less 3 running leaves 1 even
  // with 10 waiting. A window of 0 counts as 1.
  EXPECT_EQ(signers_to_start(0, 24, 5), 5u);
  EXPECT_EQ(signers_to_start(3, 4, 10), 1u);
  EXPECT_EQ(signers_to_start(4, 4, 10), 0u);
  EXPECT_EQ(signers_to_start(0, 0, 3), 1u);
}

TEST(DispatchArithmetic, PartSpanAndSignedLength) {
  EXPECT_EQ(part_span(3, 5242880, 1), (PartSpan{10485760, 1, 10485761}));
  // The offset itself overflows here: two parts of 2^63 bytes come before part 3, which makes
  // 2^64.
  EXPECT_EQ(part_span(3, std::uint64_t{1} << 63, 1).error(),
            CoreError::state("direct upload part 3 overflows"));
  // Here the offset still fits, at UINT64_MAX, but adding the length of 1 overflows the end.
  EXPECT_EQ(part_span(2, UINT64_MAX, 1).error(),
            CoreError::state("direct upload part 2 overflows"));

  const api::UploadPartUrl url{2, "https://signed", 5242880};
  EXPECT_TRUE(check_signed_length(url, 5242880));
  EXPECT_EQ(check_signed_length(url, 5242881).error(),
            CoreError::state("signed URL length mismatch for part 2"));
}

}  // namespace
}  // namespace lanternwick::transfer

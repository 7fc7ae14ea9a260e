// The order in which range workers fetch: pieces in file order, segments complete one after the
// other, and the written run from byte 0 grows while later segments are still untouched.

#include "core/transfer/download/range_piece_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace lanternwick::transfer {
namespace {

using range_resume::RangeSegment;

// Segments of 10 bytes, pieces of 4: 0-3, 4-7, 8-9 per segment.
std::vector<RangeSegment> segments(std::vector<std::uint32_t> indices) {
  std::vector<RangeSegment> out;
  for (const auto i : indices) out.push_back({i, i * 10ull, i * 10ull + 9});
  return out;
}

TEST(RangePieceQueue, HandsOutPiecesInFileOrderAcrossTheMissingSegments) {
  RangePieceQueue queue(segments({0, 2}), 30, 4);
  EXPECT_EQ(queue.piece_count(), 6u);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> taken;
  while (auto piece = queue.take()) taken.emplace_back(piece->start, piece->end);
  EXPECT_EQ(taken, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                       {0, 3}, {4, 7}, {8, 9}, {20, 23}, {24, 27}, {28, 29}}));
  EXPECT_FALSE(queue.take().has_value());
}

TEST(RangePieceQueue, TheWrittenPrefixGrowsBeforeTheLastSegmentIsTouched) {
  // Three missing segments; the workers are on the first two while the third waits.
  RangePieceQueue queue(segments({0, 1, 2}), 30, 4);
  std::vector<RangePiece> first_two;
  for (int i = 0; i < 6; ++i) first_two.push_back(*queue.take());
  EXPECT_EQ(queue.written_prefix(), 0u);

  // Finished out of order: the prefix waits for piece 0-3, then jumps over what came before.
  auto written = queue.written(first_two[1]);
  EXPECT_FALSE(written.segment_complete);
  EXPECT_EQ(written.written_prefix, 0u);
  written = queue.written(first_two[2]);
  EXPECT_EQ(written.written_prefix, 0u);
  written = queue.written(first_two[0]);
  EXPECT_TRUE(written.segment_complete);  // its last unwritten piece, though not its last one
  EXPECT_EQ(written.written_prefix, 10u);
  for (int i = 3; i < 6; ++i) written = queue.written(first_two[i]);
  EXPECT_TRUE(written.segment_complete);
  EXPECT_EQ(written.written_prefix, 20u);
}

TEST(RangePieceQueue, TheWrittenPrefixFollowsTheLowestPieceWhileItIsWritten) {
  RangePieceQueue queue(segments({0, 1}), 20, 4);
  const RangePiece first = *queue.take();   // 0-3
  const RangePiece second = *queue.take();  // 4-7

  // A later piece's partial run waits for the pieces before it.
  EXPECT_EQ(queue.progress(second, 6), 0u);
  // The lowest piece moves the prefix as it is written, and reaches into what followed it.
  EXPECT_EQ(queue.progress(first, 2), 2u);
  EXPECT_EQ(queue.progress(first, 1), 2u);  // never back
  EXPECT_EQ(queue.progress(first, 4), 6u);
  EXPECT_EQ(queue.progress(first, 99), 6u);  // clipped to the piece

  // Reporting progress completes no segment; the pieces' written() still does, over the partial
  // runs they reported before.
  auto written = queue.written(first);
  EXPECT_FALSE(written.segment_complete);
  EXPECT_EQ(written.written_prefix, 6u);
  written = queue.written(second);
  EXPECT_FALSE(written.segment_complete);
  EXPECT_EQ(written.written_prefix, 8u);
  const RangePiece third = *queue.take();  // 8-9
  EXPECT_EQ(queue.progress(third, 9), 9u);
  written = queue.written(third);
  EXPECT_TRUE(written.segment_complete);
  EXPECT_EQ(written.written_prefix, 10u);

  // A piece beyond the prefix that reports part of itself, then all of itself: the prefix takes
  // the whole piece once the run reaches it.
  const RangePiece fourth = *queue.take();  // 10-13
  const RangePiece fifth = *queue.take();   // 14-17
  EXPECT_EQ(queue.progress(fifth, 15), 10u);
  EXPECT_EQ(queue.written(fifth).written_prefix, 10u);
  EXPECT_EQ(queue.written(fourth).written_prefix, 18u);
}

TEST(RangePieceQueue, SegmentsCompleteBeforeTheAttemptCountAsWritten) {
  // Segment 0 and 2 were marked by an earlier attempt; only segment 1 is left.
  RangePieceQueue queue(segments({1}), 30, 4);
  EXPECT_EQ(queue.written_prefix(), 10u);
  RangePiece last;
  while (auto piece = queue.take()) {
    last = *piece;
    if (piece->end != 19) (void)queue.written(*piece);
  }
  EXPECT_EQ(queue.written(last).written_prefix, 30u);

  RangePieceQueue nothing_left({}, 30, 4);
  EXPECT_EQ(nothing_left.piece_count(), 0u);
  EXPECT_EQ(nothing_left.written_prefix(), 30u);
  EXPECT_FALSE(nothing_left.take().has_value());
}

}  // namespace
}  // namespace lanternwick::transfer

/*
 * Hands out pieces from a cursor and merges the written ones, in whatever order they come back,
 * into one run from byte 0. The cursor moves only in take(); written() and progress() record runs
 * in a map keyed by piece start, from which the prefix swallows each run it touches. A segment's
 * completion is counted separately, in bytes left.
 */
#include "core/transfer/download/range_piece_queue.h"

#include <algorithm>
#include <utility>

namespace lanternwick::transfer {

RangePieceQueue::RangePieceQueue(std::vector<range_resume::RangeSegment> pending,
                                 std::uint64_t total, std::uint64_t piece_size)
    : pending_(std::move(pending)), piece_size_(std::max<std::uint64_t>(piece_size, 1)) {
  unwritten_.reserve(pending_.size());
  // What lies between the pending segments was complete before the attempt.
  std::uint64_t covered = 0;
  // With total 100 and pending 20..39 and 60..99, the runs 0->20 and 40->60 are entered, and the
  // prefix starts at 20.
  for (const auto& segment : pending_) {
    if (segment.start > covered) written_.emplace(covered, segment.start);
    const std::uint64_t length = segment.end - segment.start + 1;
    unwritten_.push_back(length);
    piece_count_ += static_cast<std::size_t>((length + piece_size_ - 1) / piece_size_);
    covered = segment.end + 1;
  }
  if (total > covered) written_.emplace(covered, total);
  if (!pending_.empty()) next_start_ = pending_.front().start;
  advance_prefix_locked();
}

std::optional<RangePiece> RangePieceQueue::take() {
  std::lock_guard lock(mutex_);
  if (next_slot_ >= pending_.size()) return std::nullopt;
  const auto& segment = pending_[next_slot_];
  // Measured as a distance from next_start_, so the sum cannot pass segment.end: 0..9 in pieces of
  // 4 gives 0..3, 4..7, 8..9.
  RangePiece piece{next_slot_, segment, next_start_,
                   next_start_ + std::min(piece_size_ - 1, segment.end - next_start_)};
  if (piece.end == segment.end) {
    if (++next_slot_ < pending_.size()) next_start_ = pending_[next_slot_].start;
  } else {
    next_start_ = piece.end + 1;
  }
  return piece;
}

RangePieceQueue::Written RangePieceQueue::written(const RangePiece& piece) {
  std::lock_guard lock(mutex_);
  std::uint64_t& left = unwritten_[piece.slot];
  left -= std::min(left, piece.end - piece.start + 1);
  written_[piece.start] = piece.end + 1;  // over any partial run the piece reported before
  advance_prefix_locked();
  return Written{left == 0, prefix_};
}

std::uint64_t RangePieceQueue::progress(const RangePiece& piece, std::uint64_t written_end) {
  std::lock_guard lock(mutex_);
  // Capped at the piece's own end, so a larger figure cannot claim a neighbour's bytes.
  written_end = std::min(written_end, piece.end + 1);
  if (written_end > piece.start) {
    std::uint64_t& end = written_[piece.start];
    end = std::max(end, written_end);
    advance_prefix_locked();
  }
  return prefix_;
}

std::uint64_t RangePieceQueue::written_prefix() const {
  std::lock_guard lock(mutex_);
  return prefix_;
}

void RangePieceQueue::advance_prefix_locked() {
  // A run may begin below the prefix, since a piece's earlier part may already be merged and
  // erased: at prefix 2, a new entry 0->4 moves it to 4. The max keeps a late, shorter report from
  // moving it back.
  while (!written_.empty() && written_.begin()->first <= prefix_) {
    prefix_ = std::max(prefix_, written_.begin()->second);
    written_.erase(written_.begin());
  }
}

}  // namespace lanternwick::transfer

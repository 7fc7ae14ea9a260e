#pragma once
// RangePieceQueue: the order in which the range workers of one ranged attempt fetch the file.
//
// The missing segments are cut into pieces of at most kRangePieceSize bytes, and the workers take
// them strictly in file order: every worker works on the lowest unfinished segment until all of
// its pieces are taken, then on the next. The run of written bytes from byte 0 therefore grows
// from the start while the transfer goes on, so the digest can follow it closely, and segments
// finish roughly in order, one after the other, instead of all together at the end of a wave.
//
// A worker reports each piece once its bytes are written (not yet synced): the queue answers
// whether that completed its segment, and the end of the written run from byte 0 (segments that
// were already complete before the attempt count as written). It may also report how far into a
// piece it has written so far (a piece is written front to back), so the written run follows the
// lowest piece as it arrives instead of waiting for its last byte.
//
// Any thread; every call takes the queue's own short lock.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "core/range_resume/range_plan.h"

namespace lanternwick::transfer {

inline constexpr std::uint64_t kRangePieceSize = 4 * 1024 * 1024;

struct RangePiece {
  std::size_t slot = 0;  // position of its segment in the pending list
  range_resume::RangeSegment segment;
  std::uint64_t start = 0;  // bytes start..end of the file, inclusive
  std::uint64_t end = 0;
};

class RangePieceQueue {
 public:
  struct Written {
    bool segment_complete = false;  // this was the last unwritten piece of its segment
    std::uint64_t written_prefix = 0;
  };

  // `pending`: the segments still to fetch, ascending and disjoint, all inside 0..total-1.
  RangePieceQueue(std::vector<range_resume::RangeSegment> pending, std::uint64_t total,
                  std::uint64_t piece_size = kRangePieceSize);

  // The next piece in file order, or none once every piece has been handed out.
  std::optional<RangePiece> take();
  // Records a taken piece as written.
  Written written(const RangePiece& piece);
  // Records bytes piece.start..written_end-1 of a taken piece as written, and answers the end of
  // the written run from byte 0. Says nothing about its segment: only written() completes one.
  std::uint64_t progress(const RangePiece& piece, std::uint64_t written_end);
  // How many pieces the pending segments make in all.
  std::size_t piece_count() const noexcept { return piece_count_; }
  std::uint64_t written_prefix() const;

 private:
  void advance_prefix_locked();

  const std::vector<range_resume::RangeSegment> pending_;
  const std::uint64_t piece_size_;
  std::size_t piece_count_ = 0;

  mutable std::mutex mutex_;
  std::size_t next_slot_ = 0;             // guarded by mutex_
  std::uint64_t next_start_ = 0;          // guarded by mutex_
  std::vector<std::uint64_t> unwritten_;  // guarded by mutex_; bytes left per pending slot
  // guarded by mutex_; start -> end exclusive of written runs beyond the prefix (a piece's entry
  // grows as it is written)
  std::map<std::uint64_t, std::uint64_t> written_;
  std::uint64_t prefix_ = 0;  // guarded by mutex_
};

}  // namespace lanternwick::transfer

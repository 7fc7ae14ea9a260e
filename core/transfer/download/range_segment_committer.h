#pragma once
// RangeSegmentCommitter: the one place where a ranged attempt makes finished segments durable and
// marks them in the resume manifest (group commit).
//
// A range worker that has written the last piece of a segment hands the segment over and goes on
// with the next piece at once. The committer thread takes everything handed over since its last
// round, syncs the part file once for all of it (one fdatasync covers every byte written to the
// file before it), and only then marks those segments and writes the manifest once. A segment is
// therefore never marked before its bytes are synced, and with many workers a single sync and a
// single manifest write serve many segments instead of one each, one after the other.
//
// A fresh part file is created empty and gets its full length here, before the first round and
// beside the first pieces (on a memory file system the reservation of a large file takes a tenth
// of a second or more, which would otherwise delay the first request and the digest behind it),
// in small steps, so the pieces' writes never wait for more than one of them.
// Nothing is marked until that length is on disk, so a manifest that marks a segment always lies
// beside a part file of full length.
//
// hand_over() and close() may be called from any thread; run() on the committer's own thread,
// once. The committer owns the attempt's manifest record from construction on. The FileOps must
// outlive it.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "core/error/error.h"
#include "core/fs/file_ops.h"
#include "core/range_resume/range_plan.h"

namespace lanternwick::transfer {

class RangeSegmentCommitter {
 public:
  // A fresh part file is reserved this much at a time. A memory file system holds the file's lock
  // for each step while it clears the step's pages, and every write of the pieces waits for it:
  // under load, steps of 32 MiB held the front of the file, and the digest behind it, back by
  // 0.2-0.5 s in all, steps of 2 MiB by a few milliseconds.
  static constexpr std::uint64_t kReserveStep = 2 * 1024 * 1024;

  // Called on the committer's thread for each segment newly marked, after the manifest holding
  // the mark is on disk.
  using OnMarked = std::function<void(const range_resume::RangeSegment&)>;

  // `reserve_length`: the part file is new and still empty; run() first sets its length to this
  // and syncs it.
  RangeSegmentCommitter(std::filesystem::path part_path, std::filesystem::path manifest_path,
                        range_resume::RangeResumeManifest manifest, fs::FileOps& ops,
                        OnMarked on_marked,
                        std::optional<std::uint64_t> reserve_length = std::nullopt);
  RangeSegmentCommitter(const RangeSegmentCommitter&) = delete;
  RangeSegmentCommitter& operator=(const RangeSegmentCommitter&) = delete;

  // Segment `index` is fully written (flushed to the file, not yet synced).
  void hand_over(std::uint32_t index);
  // Nothing more will be handed over: run() returns once what was handed over is committed.
  void close();

  // Reserves the part file's length when asked (errors: io or disk_full "pre-allocate file
  // failed: …", "sync pre-allocated file failed: …"; then nothing is committed), then commits in
  // rounds until closed and drained. Errors: io or disk_full "sync range failed: …"
  // (then nothing of that round is marked), the manifest's write and bounds errors. After an error
  // nothing more is committed; hand_over() still returns at once.
  Result<void> run();

 private:
  Result<void> reserve(fs::File& file, std::uint64_t length);
  Result<void> commit_round(const std::vector<std::uint32_t>& batch, fs::File& file);

  const std::filesystem::path part_path_;
  const std::filesystem::path manifest_path_;
  range_resume::RangeResumeManifest manifest_;  // touched by run() only
  fs::FileOps& ops_;
  const OnMarked on_marked_;
  const std::optional<std::uint64_t> reserve_length_;

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::uint32_t> handed_;  // guarded by mutex_
  bool closed_ = false;                // guarded by mutex_
};

}  // namespace lanternwick::transfer

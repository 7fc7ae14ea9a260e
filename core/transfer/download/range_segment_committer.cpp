#include "core/transfer/download/range_segment_committer.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include <utility>

#include "core/range_resume/manifest_file.h"
#include "core/transfer/download/file_errors.h"

namespace lanternwick::transfer {

RangeSegmentCommitter::RangeSegmentCommitter(std::filesystem::path part_path,
                                             std::filesystem::path manifest_path,
                                             range_resume::RangeResumeManifest manifest,
                                             fs::FileOps& ops, OnMarked on_marked,
                                             std::optional<std::uint64_t> reserve_length)
    : part_path_(std::move(part_path)),
      manifest_path_(std::move(manifest_path)),
      manifest_(std::move(manifest)),
      ops_(ops),
      on_marked_(std::move(on_marked)),
      reserve_length_(reserve_length) {}

void RangeSegmentCommitter::hand_over(std::uint32_t index) {
  {
    std::lock_guard lock(mutex_);
    handed_.push_back(index);
  }
  cv_.notify_all();
}

void RangeSegmentCommitter::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

Result<void> RangeSegmentCommitter::run() {
  // A descriptor of its own: fdatasync covers the file's data whichever descriptor wrote it.
  // Writable only to give a fresh part file its length.
  auto file =
      fs::open_file(ops_, part_path_, (reserve_length_ ? O_WRONLY : O_RDONLY) | O_NOFOLLOW);
  if (!file) return fail(file_error("open part file failed", file.error()));
  if (reserve_length_) {
    if (auto reserved = reserve(*file, *reserve_length_); !reserved) return reserved;
  }
  std::vector<std::uint32_t> batch;
  for (;;) {
    batch.clear();
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return !handed_.empty() || closed_; });
      if (handed_.empty()) return {};
      batch.swap(handed_);
    }
    if (auto committed = commit_round(batch, *file); !committed) return committed;
  }
}

Result<void> RangeSegmentCommitter::reserve(fs::File& file, std::uint64_t length) {
  // In steps, front to back: a file system may hold the file's lock for the whole of one
  // reservation (a memory file system took 0.5-1 s per GiB on a loaded machine), and the pieces
  // written meanwhile must not wait for all of it. A step never shrinks the file, so the pieces
  // already written beyond it keep their bytes.
  bool reserving = true;
  for (std::uint64_t offset = 0; reserving && offset < length; offset += kReserveStep) {
    auto reserved = file.reserve(offset, std::min(kReserveStep, length - offset));
    if (!reserved && reserved.error() == EOPNOTSUPP) {
      reserving = false;
    } else if (!reserved) {
      return fail(file_error("pre-allocate file failed", reserved.error()));
    }
  }
  // Without reservations the file is only given its length (sparse); nothing written lies beyond
  // it, so this only grows the file.
  if (!reserving) {
    if (auto sized = file.set_size(length); !sized) {
      return fail(file_error("pre-allocate file failed", sized.error()));
    }
  }
  if (auto synced = file.fsync(); !synced) {
    return fail(file_error("sync pre-allocated file failed", synced.error()));
  }
  return {};
}

Result<void> RangeSegmentCommitter::commit_round(const std::vector<std::uint32_t>& batch,
                                                 fs::File& file) {
  if (auto synced = file.fdatasync(); !synced) {
    return fail(file_error("sync range failed", synced.error()));
  }
  std::vector<range_resume::RangeSegment> marked;
  for (const std::uint32_t index : batch) {
    auto added = manifest_.mark_completed(index);
    if (!added) return fail(std::move(added.error()));
    if (!*added) continue;
    auto bounds = manifest_.segment_bounds(index);
    if (!bounds) return fail(std::move(bounds.error()));
    marked.push_back(*bounds);
  }
  if (marked.empty()) return {};
  if (auto written = range_resume::write_range_manifest(manifest_path_, manifest_, ops_);
      !written) {
    return written;
  }
  if (on_marked_) {
    for (const auto& segment : marked) on_marked_(segment);
  }
  return {};
}

}  // namespace lanternwick::transfer

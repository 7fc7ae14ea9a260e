#include "core/transfer/download/range_segment_committer.h"

#include <fcntl.h>

#include <utility>

#include "core/range_resume/manifest_file.h"
#include "core/transfer/download/file_errors.h"

namespace lanternwick::transfer {

RangeSegmentCommitter::RangeSegmentCommitter(std::filesystem::path part_path,
                                             std::filesystem::path manifest_path,
                                             range_resume::RangeResumeManifest manifest,
                                             fs::FileOps& ops, OnMarked on_marked)
    : part_path_(std::move(part_path)),
      manifest_path_(std::move(manifest_path)),
      manifest_(std::move(manifest)),
      ops_(ops),
      on_marked_(std::move(on_marked)) {}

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
  auto file = fs::open_file(ops_, part_path_, O_RDONLY | O_NOFOLLOW);
  if (!file) return fail(file_error("open part file failed", file.error()));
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

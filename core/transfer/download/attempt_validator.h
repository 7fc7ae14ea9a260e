#pragma once
// AttemptValidator: the one version of the object that a download attempt writes into its part
// file. A 1 GiB file is hundreds of requests over minutes; an object replaced in that time (by
// one of the same size, so nothing else notices) must not end as a file made of two versions.
//
// The validator is the recorded one (download_validator.h) when the attempt resumes a part file
// that has a record, else the first reply's, which is then recorded for later attempts. Every
// request sent once it is known carries it as If-Range, so a server that honours If-Range answers
// a changed object with its whole new body (200); and every 2xx reply is held to it, so a server
// or proxy that drops If-Range and answers 206 from the new object is caught by the reply's ETag
// (or Last-Modified, for a date validator). A reply without that header cannot be compared and is
// taken as it is. Either way the attempt ends with object_changed_error(), and the caller removes
// the part file with its manifest and validator (discard_part_files), so the next attempt fetches
// the new object whole. An attempt whose first reply gives no usable validator goes unchecked, as
// before.
//
// Thread-safe: the range workers of one attempt share one instance.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/error/error.h"
#include "core/fs/file_ops.h"
#include "core/http/http_client.h"

namespace lanternwick::transfer {

// network "the object changed since the partial download began; starting over": retryable, and
// the retry starts from zero.
CoreError object_changed_error();

// Removes the part file, its range-resume manifest and its validator (failures dropped): what an
// attempt does when the bytes in the part file can no longer be trusted.
void discard_part_files(const std::filesystem::path& part_path, fs::FileOps& ops);

class AttemptValidator {
 public:
  // `recorded`: the part file's recorded validator when the attempt resumes it; none otherwise.
  AttemptValidator(const std::filesystem::path& part_path, std::optional<std::string> recorded,
                   fs::FileOps& ops);
  AttemptValidator(const AttemptValidator&) = delete;
  AttemptValidator& operator=(const AttemptValidator&) = delete;

  // The If-Range value for the next request: the validator once known, else none.
  std::optional<std::string> if_range() const;

  // Holds a 2xx reply to the validator. The first reply of an attempt without one sets it (and
  // records it beside the part file). A reply of another version: object_changed_error(), and
  // changed() is true from then on.
  Result<void> check(const api::Response& response);

  // Whether the reply names the validator itself (its ETag, or Last-Modified for a date): a whole
  // reply (200) to If-Range that does is a server that ignored the range, not another version.
  // False without a validator or without that header.
  bool same_version(const api::Response& response) const;

  // A reply to a request that carried If-Range came back whole (200) from another version (or one
  // that cannot be told apart): the object changed. Answers object_changed_error().
  CoreError changed_whole();

  // Whether any reply of this attempt showed another version.
  bool changed() const noexcept { return changed_.load(); }

 private:
  const std::filesystem::path& part_path_;
  fs::FileOps& ops_;
  mutable std::mutex mutex_;
  std::optional<std::string> value_;  // guarded by mutex_
  bool settled_;                      // guarded by mutex_: value_ is the attempt's for good
  std::atomic<bool> changed_{false};
};

}  // namespace lanternwick::transfer

#pragma once
// The answer of `enqueue_upload_many`: the batch's job, the files that were queued and the ones
// that were refused, each with the reason. Plain values.

#include <optional>
#include <string>
#include <vector>

namespace lanternwick::commands {

// One file that got a transfer.
struct QueuedUpload {
  std::string transfer_id;
  std::string path;                        // the local path, as the front end shows it
  std::optional<std::string> folder_path;  // the room folder; none for the room's root

  friend bool operator==(const QueuedUpload&, const QueuedUpload&) = default;
};

// One file that was refused, with the error text that says why.
struct FailedUpload {
  std::string path;
  std::string error;

  friend bool operator==(const FailedUpload&, const FailedUpload&) = default;
};

struct EnqueueUploadManyResult {
  std::string job_id;
  std::string label;
  std::vector<QueuedUpload> queued;
  std::vector<FailedUpload> failed;

  friend bool operator==(const EnqueueUploadManyResult&, const EnqueueUploadManyResult&) = default;
};

}  // namespace lanternwick::commands

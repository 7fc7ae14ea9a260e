#pragma once
// Putting one local file into the upload queue: TransferManager::queue_upload.
//
// queue_upload, in this order; the first failure ends it with the error given:
//   1. one queue slot, taken without waiting (the queue-full invalid_input error of queue_slots.h);
//   2. the file's name, the last name of file_path (core/fs/path_names.h) as UTF-8:
//      invalid_input "file_path has no filename";
//   3. the file's metadata: the request's when it carries one, else read, the final link not
//      followed: io "read file metadata failed: {cause}";
//   4. a symbolic link: invalid_input "symlinks cannot be uploaded; choose the original file";
//   5. not a regular file: invalid_input "file_path must reference a regular file";
//   6. 0 bytes: invalid_input "empty files cannot be uploaded";
//   7. a new transfer id (random UUID v4);
//   8. the job: with job_id, the stored job (a store failure; none: state "transfer job not found:
//      {id}"); without, a new upload job labelled with the file name, carrying folder_path;
//   9. the fingerprint, upload_source_modified_ns of the metadata of step 3 (its invalid_input
//      errors for a time before 1970 or beyond 2^63 ns);
//  10. the queued row {kind upload, the job, room, file name, file_path, folder_path, size,
//      fingerprint, 0 bytes, 0 attempts, updatedAt now};
//  11. a default control installed (install_control of queued_start.h; state "transfer controls
//      lock poisoned"), before the save lists the row;
//  12. the row saved (a failure withdraws the control);
//  13. may_start_job: a poisoned lock fails the row and is the error; a row cancelled since its
//      save gets no job (the answer is still the queued transfer); any other gets its upload job
//      with the row, folder_path and the slot, which starts paused when the row was paused.
// A failure after step 1 gives the slot back at once; nothing already written is undone (a job
// made in step 8 stays without a transfer).
//
// The job row and the transfer's first save happen under the manager's job_rows_lock, so that a
// prune of unreferenced jobs cannot remove the job in between (the lock is held across those two
// store calls only).
//
// Blocking (metadata read, store calls): call from a thread that may wait, never a job's thread.

#include <sys/stat.h>

#include <optional>
#include <string>

namespace lanternwick::transfer {

struct UploadRequest {
  std::string room_id;                     // not checked here
  // The file, as the caller names it: a text, as the queue reads no more of it than its last name
  // (a std::filesystem::path would parse every name of it into a list of its own).
  std::string file_path;
  std::optional<std::string> folder_path;  // the room folder the file goes to; none for the root
  std::optional<std::string> job_id;       // an existing job; none: a job for this one file
  // The caller's own lstat of file_path, just taken; none: the queue reads it.
  std::optional<struct stat> metadata;
};

struct EnqueuedUpload {
  std::string job_id;
  std::string transfer_id;

  friend bool operator==(const EnqueuedUpload&, const EnqueuedUpload&) = default;
};

}  // namespace lanternwick::transfer

#pragma once
// The commit that ends a verified download: the part file becomes the destination file, durably,
// and never in place of a file that is already there.
//
// commit_download:
//   1. fdatasync the part file, so the bytes are on disk before any name points at them;
//   2. move it to the destination with move_file, which never replaces an existing file;
//   3. fsync the folder, so the new name survives a crash as well: the transfer is marked completed
//      only after this returns, and a completed row must never outlive its file.
// Part path and destination are in the same folder (the part file sits beside its destination), so
// the move is a rename with no copy. A failed commit leaves the part file and the destination as
// they were, except a failed folder sync: the file is then in place under its name, and the next
// commit of the same bytes takes it as its own (below). Removing or keeping the part file
// afterwards is the caller's decision.
//
// Every file operation goes through the given FileOps. Blocking; runs on the calling thread. Two
// transfers with the same destination race safely: the second commit fails with "download
// destination already exists: {destination}".

#include <filesystem>

#include "core/error/error.h"
#include "core/fs/file_ops.h"

namespace lanternwick::transfer {

// Moves `from` to `to` only when `to` does not exist (EEXIST when it does), atomically with
// renameat2(RENAME_NOREPLACE). Where the file system has no such rename (EINVAL, ENOSYS) it links
// `to` and unlinks `from`, which gives the same guarantee; a failed unlink removes the new link
// again. Answers the errno of the failure.
fs::SysResult<void> move_file(const std::filesystem::path& from, const std::filesystem::path& to,
                              fs::FileOps& ops = fs::default_file_ops());

// A destination that already holds exactly the part's bytes (the commit of a process killed before
// its row was marked completed, perhaps before its folder sync) counts as committed once its
// folder is synced: the part file is removed.
// Errors: invalid_input "download destination already exists: {destination}" for any other
// existing destination (never retried, so a retry cannot overwrite it either); invalid_input
// "commit download file failed: File name too long" when the folder cannot hold the name (no retry
// can shorten it); otherwise disk_full or io "commit download file failed: {error}" (a missing
// part file included). A folder sync after the move that the disk failed (folder_sync_lost_entries)
// fails with disk_full or io "sync download folder failed: {error}": the name may not survive a
// power cut, so the download must not count as done. Any other folder sync failure is only logged.
Result<void> commit_download(const std::filesystem::path& part_path,
                             const std::filesystem::path& destination,
                             fs::FileOps& ops = fs::default_file_ops());

// The two halves of commit_download, for a caller that must tell a failed sync (after which the
// part file cannot be trusted) from a failed move (after which it can). sync_download_part is
// step 1 through a descriptor of its own; move_download_into_place steps 2 and 3, with the same
// errors as commit_download.
Result<void> sync_download_part(const std::filesystem::path& part_path,
                                fs::FileOps& ops = fs::default_file_ops());
Result<void> move_download_into_place(const std::filesystem::path& part_path,
                                      const std::filesystem::path& destination,
                                      fs::FileOps& ops = fs::default_file_ops());

// Whether a failed folder sync may have lost names made in the folder: the disk failed or is full
// (EIO, ENOSPC, EDQUOT). Any other failure (a file system that cannot sync a folder, a folder this
// process may not open for reading) says the sync cannot be done there at all, which loses only
// that guarantee.
bool folder_sync_lost_entries(int errno_value) noexcept;

// Syncs the folder that holds `path`, so a name made or moved there outlives a power cut. A
// failure is logged (warn "failed to sync download folder" {path, error}), not returned: for the
// part file and manifest of an attempt, whose loss costs only a fetch.
void sync_folder_of(const std::filesystem::path& path, fs::FileOps& ops = fs::default_file_ops());

}  // namespace lanternwick::transfer

#pragma once
// The range-resume manifest file: the RangeResumeManifest of a ranged download as one small JSON
// object beside its part file, F.T.part.ranges.json for the part file F.T.part.
//
// Format (written byte for byte, read tolerantly):
//   {"version":1,"total_bytes":100663296,"chunk_size":33554432,"completed":[0,2]}
// compact, keys in this order, decimal integers, the completed indices ascending, no trailing
// newline. The reader (read_range_resume_manifest, core/api/records/local_files.h) also takes the
// keys in any order, unknown keys and the positional array form.
//
// Writes are atomic replaces: the bytes go to "{manifest}.tmp", are synced, and the temporary file
// is renamed over the manifest, so a crash leaves either the old manifest or the new one, whole. A
// manifest that is missing, empty, torn or otherwise unreadable reads as absent: the download then
// starts over rather than trusting it. The caller keeps the record and its writes under one lock,
// so at most one write of a manifest runs at a time (the temporary name is shared).
//
// Every file operation goes through the given FileOps. Blocking; runs on the calling thread.

#include <filesystem>
#include <optional>
#include <string>

#include "core/error/error.h"
#include "core/fs/file_ops.h"
#include "core/range_resume/range_plan.h"

namespace lanternwick::range_resume {

// The manifest path for a part file: its name with ".ranges.json" appended, in the same folder
// (".ranges.json" in the folder when the part path has no file name).
std::filesystem::path range_manifest_path(const std::filesystem::path& part_path);

// The temporary file of a manifest write: the manifest path with ".tmp" appended.
std::filesystem::path range_manifest_temp_path(const std::filesystem::path& manifest_path);

// Removes the manifest and the temporary file of an interrupted write, whichever exist; failures
// are dropped (a stale manifest is never trusted without its part file's length matching).
void remove_range_manifest(const std::filesystem::path& manifest_path,
                           fs::FileOps& ops = fs::default_file_ops());

// The manifest's JSON text in the fixed compact form above. Cannot fail.
std::string serialize_range_resume_manifest(const RangeResumeManifest& manifest);

// The record in the file at `manifest_path`; none when the file does not exist or does not read as
// a manifest (its fields are not checked here: RangeResumeManifest::matches does that). Any other
// read failure: io "read range resume metadata failed: {error}".
Result<std::optional<RangeResumeManifest>> load_range_manifest(
    const std::filesystem::path& manifest_path, fs::FileOps& ops = fs::default_file_ops());

// Replaces the file at `manifest_path` with `manifest`: writes and fsyncs the temporary file, then
// renames it over the manifest. Errors, all of kind io: "open …", "write …", "sync range resume
// metadata failed: {error}"; when the rename fails the old manifest is removed and the rename
// tried once more: "replace range resume metadata failed: {error}" when that removal fails,
// "commit range resume metadata failed: {error}" when the rename still fails. The temporary file
// is left behind after a failure (the next write truncates it); the old manifest is untouched by
// every failure before the rename.
Result<void> write_range_manifest(const std::filesystem::path& manifest_path,
                                  const RangeResumeManifest& manifest,
                                  fs::FileOps& ops = fs::default_file_ops());

}  // namespace lanternwick::range_resume

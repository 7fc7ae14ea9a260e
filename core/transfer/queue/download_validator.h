#pragma once
// The validator of a partial download: what tells a resume that the object is still the one whose
// first bytes lie in the part file. It is the first response's strong ETag, else its
// Last-Modified, kept as one line of text in "{part}.validator" beside the part file. A resume
// sends it as If-Range, so a changed object answers with its whole new body (200) instead of the
// rest of the old one, and the download starts over from zero instead of mixing two objects. A
// partial without the record (an older build's, or a server that sends neither header) resumes
// unchecked, as before.
//
// Plain file operations on the calling thread; failures to keep or remove the record are dropped
// (at worst a resume goes unchecked, or restarts from zero).

#include <filesystem>
#include <optional>
#include <string>

#include "core/fs/file_ops.h"
#include "core/http/http_client.h"

namespace lanternwick::transfer {

// "{part file name}.validator" beside the part file.
std::filesystem::path download_validator_path(const std::filesystem::path& part_path);

// The response's strong ETag, else its Last-Modified; none when it has neither usable (a weak
// ETag cannot serve If-Range; a value that is not visible ASCII is never sent back).
std::optional<std::string> response_validator(const api::Response& response);

// Records `validator` for the part file (replacing an older record), or removes the record when
// there is none.
void keep_download_validator(const std::filesystem::path& part_path,
                             const std::optional<std::string>& validator, fs::FileOps& ops);

// The recorded validator; none when there is no record or it does not read as one.
std::optional<std::string> load_download_validator(const std::filesystem::path& part_path,
                                                   fs::FileOps& ops);

void remove_download_validator(const std::filesystem::path& part_path, fs::FileOps& ops);

}  // namespace lanternwick::transfer

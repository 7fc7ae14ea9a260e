#pragma once
// The validator of a partial download: what tells a resume that the object is still the one whose
// first bytes lie in the part file. It is the first response's strong ETag, else (when it has no
// ETag at all) its Last-Modified if that is a strong validator, kept as one line of text in
// "{part}.validator" beside the part file. A resume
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
#include <string_view>

#include "core/fs/file_ops.h"
#include "core/http/http_client.h"

namespace lanternwick::transfer {

// "{part file name}.validator" beside the part file.
std::filesystem::path download_validator_path(const std::filesystem::path& part_path);

// The response's validator (validator_from_headers of its ETag, Last-Modified and Date).
std::optional<std::string> response_validator(const api::Response& response);

// What If-Range may carry for a reply with these headers: its ETag when that is strong; none when
// it has a weak one (If-Range must not carry a weak entity tag, nor a date in its place); without
// an ETag, the Last-Modified when it is a strong validator, that is when the reply's Date is at
// least one second after it (both IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT"); none otherwise.
// A value that is not visible ASCII is never sent back.
std::optional<std::string> validator_from_headers(std::optional<std::string_view> etag,
                                                  std::optional<std::string_view> last_modified,
                                                  std::optional<std::string_view> date);

// Records `validator` for the part file (replacing an older record), or removes the record when
// there is none.
void keep_download_validator(const std::filesystem::path& part_path,
                             const std::optional<std::string>& validator, fs::FileOps& ops);

// The recorded validator; none when there is no record or it does not read as one.
std::optional<std::string> load_download_validator(const std::filesystem::path& part_path,
                                                   fs::FileOps& ops);

void remove_download_validator(const std::filesystem::path& part_path, fs::FileOps& ops);

}  // namespace lanternwick::transfer

#pragma once
// The SHA-256 check that ends every download: hashing a file already on disk (a part file found
// complete, or one whose ranged segments are all written) and comparing a digest with the
// download plan's expected `sha256`.
//
// hash_existing_file streams the file through one 1 MiB buffer, so any size hashes in constant
// memory, and calls the checkpoint before every read: the transfer manager passes its pause and
// cancel checkpoint (wait_while_paused for the transfer), which may block while the transfer is
// paused and fails once it is cancelled. The hashing runs on the calling thread (a job's thread,
// never the blocking pool).

#include <cstddef>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/fs/file_ops.h"

namespace lanternwick::transfer {

// Called before every read; an error ends the hashing with that error unchanged. May be empty.
using HashCheckpoint = std::function<Result<void>()>;

inline constexpr std::size_t kHashBufferSize = 1048576;

// The SHA-256 of the whole file at `path`, in lower-case hexadecimal. The file is opened
// O_NOFOLLOW (a part file is never a link). Errors: io "open file for hash failed: {error}", io
// "read file for hash failed: {error}", the checkpoint's error, or state "transfer cancelled" once
// `stop` is requested.
Result<std::string> hash_existing_file(const std::filesystem::path& path,
                                       const HashCheckpoint& checkpoint, std::stop_token stop = {},
                                       fs::FileOps& ops = fs::default_file_ops());

// Accepts `computed` when it equals `expected` after full Unicode lower-casing of both (so an
// upper-case expected digest matches; nothing is trimmed). Otherwise checksum_mismatch "sha256
// mismatch after download: expected {expected}, got {computed}", quoting `expected` unchanged.
Result<void> verify_download_digest(std::string_view expected, std::string_view computed);

}  // namespace lanternwick::transfer

#pragma once
// The CRC-32 of the parts object storage already holds, read again from the upload's open source
// so that the whole object's CRC can be combined (core/transfer/upload_crc.h). Parts sent in this
// run get their CRC from the bytes they send; only held parts are read here.
//
// Reads in blocks of at most 4 MiB with pread on the one descriptor the upload checked
// (core/transfer/upload_source.h), calling the checkpoint before every block so that a pause
// holds the read and a cancellation ends it.
//
// Errors (kind in brackets): the part number and layout errors of api::validate_direct_part_number
// (state); "read upload metadata failed: {cause}" (io); "direct upload CRC range overflows"
// (state); "upload file ended before expected direct upload CRC range" (io, the file is now
// shorter than the part's end); "read upload file failed: {cause}" (io); "upload file ended
// before expected direct upload CRC bytes" (io); and the checkpoint's own error, unchanged.
//
// Blocking file reads on the calling thread (the job's task). `source` may be shared with other
// readers.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/api/records/upload.h"
#include "core/error/error.h"
#include "core/transfer/upload/put/upload_crc.h"
#include "core/transfer/upload/put/upload_source.h"

namespace lanternwick::transfer {

// Called before every block read; a failure (a cancellation included) ends the read with it. An
// empty function means no checkpoint.
using UploadCheckpoint = std::function<Result<void>()>;

// The PartCrc of part `part_number` of the layout (file size, part size, part count).
Result<PartCrc> crc_completed_part(const UploadSource& source, std::uint64_t file_size,
                                   std::uint64_t part_size, std::uint32_t part_count,
                                   std::uint32_t part_number, const UploadCheckpoint& checkpoint);

// crc_completed_part for each of `held`, in list order, stopping at the first failure.
Result<std::vector<PartCrc>> crc_completed_parts(const UploadSource& source,
                                                 std::span<const api::CompletedUploadPart> held,
                                                 std::uint64_t file_size, std::uint64_t part_size,
                                                 std::uint32_t part_count,
                                                 const UploadCheckpoint& checkpoint);

}  // namespace lanternwick::transfer

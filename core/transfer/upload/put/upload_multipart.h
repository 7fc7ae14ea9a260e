#pragma once
// The multipart branch of a direct upload: the file as numbered parts of the plan's part size,
// each PUT to its own signed URL.
//
// upload_direct calls it after the preparation, with the run holding the parts the service already
// has (cleaned), their CRCs re-read from the file, the worker count, the counters and the running
// sampler. It sends every missing part and answers the bytes done once every part is stored; the
// run then holds the completed parts (each part number once, ascending) and one PartCrc per part,
// from which the completion combines the object's CRC.
//
// Every thread it starts (signers, part workers) has ended and been joined before it returns,
// whatever the way out. A failure of a signer or a worker, a length mismatch and a cancellation
// also stop and join the sampler; other failures leave it to the run. A cancellation seen by the
// loop itself releases the session; every other failure keeps it for the next attempt. On the
// job's thread.

#include "core/error/error.h"
#include "core/transfer/upload/put/upload_direct_run.h"

namespace lanternwick::transfer {

Result<SentObject> upload_multipart(DirectUploadRun& run);

}  // namespace lanternwick::transfer

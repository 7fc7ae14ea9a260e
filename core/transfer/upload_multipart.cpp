#include "core/transfer/upload_multipart.h"

namespace lanternwick::transfer {

// The part signer and the part workers come with their own change; until then a multipart plan
// ends the attempt with a clear error and the session is kept for the build that can send it.
Result<SentObject> upload_multipart(DirectUploadRun& run) {
  run.sampler.stop_and_join();
  return fail(CoreError::state("multipart direct uploads are not part of this build"));
}

}  // namespace lanternwick::transfer

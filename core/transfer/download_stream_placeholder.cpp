// Stand-in until the download data path is built: every attempt fails at once with a clear state
// error (fatal, so a job gives up after one attempt). Remove this file with the data path's
// arrival.

#include "core/transfer/download_stream.h"

namespace lanternwick::transfer {

namespace {
CoreError not_built() {
  return CoreError::state("the download data path is not available in this build");
}
}  // namespace

Result<void> download_to_file(const TransferManager&, std::string_view,
                              const std::filesystem::path&, std::string_view, std::uint64_t,
                              const std::optional<std::string>&, bool, std::stop_token) {
  return fail(not_built());
}

Result<void> download_ranged(const TransferManager&, std::string_view, const std::filesystem::path&,
                             std::string_view, std::uint64_t, const std::optional<std::string>&,
                             std::stop_token) {
  return fail(not_built());
}

}  // namespace lanternwick::transfer

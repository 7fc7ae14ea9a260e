/*
 * Refuses every ranged attempt at once with a state error; the arguments are ignored, so no file
 * or stored progress changes.
 */
#include "core/transfer/download_stream.h"

namespace lanternwick::transfer {

Result<void> download_ranged(const TransferManager&, std::string_view, const std::filesystem::path&,
                             std::string_view, std::uint64_t, const std::optional<std::string>&,
                             std::stop_token, fs::FileOps&) {
  return fail(CoreError::state("ranged download not available yet"));
}

}  // namespace lanternwick::transfer

/*
 * Turns the transfer settings as received into the queue's record, clamping the two counts and
 * handing the two optional limits over unchanged.
 */
#include "app/commands/call/command_inputs.h"

#include <algorithm>
#include <limits>

namespace lanternwick::commands {
namespace {

// Clamps before the cast, because a bare cast keeps only the low 32 bits: 4294967296 would become
// 0, here it becomes 4294967295.
std::uint32_t saturate(std::uint64_t value) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

transfer::TransferSettings TransferSettingsInput::to_settings() const {
  transfer::TransferSettings settings;
  settings.max_concurrent_downloads = saturate(max_concurrent_downloads);
  settings.max_concurrent_uploads = saturate(max_concurrent_uploads);
  settings.download_bandwidth_limit_bps = download_bandwidth_limit_bps;
  settings.upload_bandwidth_limit_bps = upload_bandwidth_limit_bps;
  return settings;
}

}  // namespace lanternwick::commands

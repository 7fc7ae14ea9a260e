#pragma once
// TransferControl: the in-memory control of one transfer (pause, cancel, its own bandwidth limit).
//
// Controls are never persisted. The manager keeps one per transfer in its controls map; a transfer
// without an entry reads as the default control (no limit, not paused, not cancelled). Plain value,
// copied in and out of the map.

#include <cstdint>
#include <optional>

namespace lanternwick::transfer {

struct TransferControl {
  // A limit for this transfer alone, bytes per second. When present it takes the place of the
  // direction's limit in pacing and in the chunk timeout. Every path that creates a control today
  // leaves it absent.
  std::optional<std::uint64_t> bandwidth_limit_bps;
  // Set by pause_transfer; cleared by resume_transfer and by the cancellation.
  bool paused = false;
  // Set by the cancellation; never cleared.
  bool cancelled = false;

  friend bool operator==(const TransferControl&, const TransferControl&) = default;
};

}  // namespace lanternwick::transfer

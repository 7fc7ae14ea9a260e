#pragma once
// TransferProgress: one progress report of a transfer, as the progress broadcast carries it to the
// front end's "transfer-progress" event (snake_case keys, in the order of the fields below).
//
// Running, Finalizing, Completed and Cancelled records are published as the transfer moves; one
// Paused or Failed record when its stored state becomes paused or failed (its stored bytes, no
// speed, no chunk counts). Queued transfers reach the front end through the stored state
// (queue_status). Plain value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lanternwick::transfer {

enum class TransferProgressState : std::uint8_t {
  Queued = 0,
  Running = 1,
  Finalizing = 2,
  Paused = 3,
  Completed = 4,
  Failed = 5,
  Cancelled = 6,
};

// "Queued", "Running", "Finalizing", "Paused", "Completed", "Failed" or "Cancelled".
std::string_view progress_state_name(TransferProgressState state) noexcept;

struct TransferProgress {
  std::string transfer_id;
  TransferProgressState state = TransferProgressState::Running;
  std::uint64_t bytes_transferred = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t speed_bps = 0;               // 0 when not measured
  std::optional<std::uint64_t> eta_seconds;  // absent when unknown
  std::uint32_t chunks_completed = 0;        // parts or segments done
  std::uint32_t chunks_total = 0;            // parts or segments in all

  friend bool operator==(const TransferProgress&, const TransferProgress&) = default;
};

// Capacity of the progress broadcast: a receiver further behind loses the oldest records.
inline constexpr std::size_t kProgressCapacity = 2048;

}  // namespace lanternwick::transfer

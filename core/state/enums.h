#pragma once
// The enumerations the store keeps as lower-case texts: TransferKind, PersistedTransferState and
// TransferEventType. Each is generated from its .def list, so the enum, its texts and its parser
// cannot drift apart.
//
// Parsing is exact: byte for byte, case-sensitive, no trimming. Anything else answers nullopt and
// the reading operation turns that into its own error text. Safe to call from any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lanternwick::state {

enum class TransferKind : std::uint8_t {
#define LANTERNWICK_TRANSFER_KIND(name, text) name,
#include "core/state/transfer_kinds.def"
#undef LANTERNWICK_TRANSFER_KIND
};

enum class PersistedTransferState : std::uint8_t {
#define LANTERNWICK_TRANSFER_STATE(name, text, final) name,
#include "core/state/transfer_states.def"
#undef LANTERNWICK_TRANSFER_STATE
};

enum class TransferEventType : std::uint8_t {
#define LANTERNWICK_TRANSFER_EVENT_TYPE(name, text) name,
#include "core/state/transfer_event_types.def"
#undef LANTERNWICK_TRANSFER_EVENT_TYPE
};

namespace enum_detail {

inline constexpr std::array kTransferKindTexts = {
#define LANTERNWICK_TRANSFER_KIND(name, text) std::string_view(text),
#include "core/state/transfer_kinds.def"
#undef LANTERNWICK_TRANSFER_KIND
};

inline constexpr std::array kTransferStateTexts = {
#define LANTERNWICK_TRANSFER_STATE(name, text, final) std::string_view(text),
#include "core/state/transfer_states.def"
#undef LANTERNWICK_TRANSFER_STATE
};

inline constexpr std::array kTransferStateFinal = {
#define LANTERNWICK_TRANSFER_STATE(name, text, final) final,
#include "core/state/transfer_states.def"
#undef LANTERNWICK_TRANSFER_STATE
};

inline constexpr std::array kTransferEventTypeTexts = {
#define LANTERNWICK_TRANSFER_EVENT_TYPE(name, text) std::string_view(text),
#include "core/state/transfer_event_types.def"
#undef LANTERNWICK_TRANSFER_EVENT_TYPE
};

template <class Enum, std::size_t N>
constexpr std::optional<Enum> parse_exact(const std::array<std::string_view, N>& texts,
                                          std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i] == text) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

}  // namespace enum_detail

inline constexpr std::size_t kTransferKindCount = enum_detail::kTransferKindTexts.size();
inline constexpr std::size_t kTransferStateCount = enum_detail::kTransferStateTexts.size();
inline constexpr std::size_t kTransferEventTypeCount = enum_detail::kTransferEventTypeTexts.size();

// "download" or "upload".
constexpr std::string_view to_text(TransferKind kind) {
  return enum_detail::kTransferKindTexts[static_cast<std::size_t>(kind)];
}
// "queued", "running", "paused", "completed", "failed" or "cancelled".
constexpr std::string_view to_text(PersistedTransferState state) {
  return enum_detail::kTransferStateTexts[static_cast<std::size_t>(state)];
}
// "started", "chunk_completed", "completed", "failed", "cancelled", "paused" or "resumed".
constexpr std::string_view to_text(TransferEventType type) {
  return enum_detail::kTransferEventTypeTexts[static_cast<std::size_t>(type)];
}

// True for completed and cancelled: states that a save with another state cannot leave.
constexpr bool is_final(PersistedTransferState state) {
  return enum_detail::kTransferStateFinal[static_cast<std::size_t>(state)];
}

constexpr std::optional<TransferKind> parse_transfer_kind(std::string_view text) {
  return enum_detail::parse_exact<TransferKind>(enum_detail::kTransferKindTexts, text);
}
constexpr std::optional<PersistedTransferState> parse_transfer_state(std::string_view text) {
  return enum_detail::parse_exact<PersistedTransferState>(enum_detail::kTransferStateTexts, text);
}
constexpr std::optional<TransferEventType> parse_transfer_event_type(std::string_view text) {
  return enum_detail::parse_exact<TransferEventType>(enum_detail::kTransferEventTypeTexts, text);
}

}  // namespace lanternwick::state

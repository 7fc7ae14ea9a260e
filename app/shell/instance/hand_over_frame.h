#pragma once
// The frame in which a second launch hands its argument list and working folder to the running
// instance over the single-instance socket.
//
// Layout, every number a 32-bit big-endian unsigned integer:
//   body length | argument count | (length | bytes) per argument | cwd length | cwd bytes
// The body (everything after the first number) is at most kMaxHandOverBytes and holds at most
// kMaxHandOverArgs arguments; the receiver drops anything larger unread. Arguments are bytes, not
// necessarily UTF-8, and reach nothing but the deep-link parser.
//
// The primary answers a frame it has taken with the one byte kHandOverTaken; a launch without
// that answer was not handed over.
//
// Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"

namespace lanternwick::shell {

inline constexpr std::size_t kMaxHandOverBytes = 16u * 1024 * 1024;
inline constexpr std::size_t kMaxHandOverArgs = 4'096;
inline constexpr std::size_t kHandOverHeaderBytes = 4;
inline constexpr char kHandOverTaken = 0x06;

struct HandOver {
  std::vector<std::string> argv;  // program path first
  std::string cwd;

  friend bool operator==(const HandOver&, const HandOver&) = default;
};

// The whole frame, length first; invalid_input when it would pass either cap.
Result<std::string> encode_hand_over(const HandOver& launch);

// The body length that a frame's first four bytes announce.
std::uint32_t read_frame_length(const unsigned char header[kHandOverHeaderBytes]) noexcept;

// Reads a body; none when it is malformed (a length running past the end, bytes left over, more
// than kMaxHandOverArgs arguments).
std::optional<HandOver> decode_hand_over(std::string_view body);

}  // namespace lanternwick::shell

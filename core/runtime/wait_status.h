#pragma once

namespace lanternwick {

// How a cancellable wait ended.
enum class WaitStatus {
  kChanged,   // the awaited thing happened
  kClosed,    // the channel was closed; nothing more will come
  kStopped,   // the caller's stop token was requested
  kTimedOut,  // the deadline passed first
};

}  // namespace lanternwick

#pragma once
// A store as the previous process could leave it: one queued transfer (attempts 0), one running
// (attempts 0), one paused (attempts 2) and one completed, for the restart-recovery tests.

#include <string>

#include "core/state/store.h"

namespace lanternwick::testing {

struct InterruptedMix {
  std::string queued = "00000000-0000-4000-8000-000000000001";
  std::string running = "00000000-0000-4000-8000-000000000002";
  std::string paused = "00000000-0000-4000-8000-000000000003";
  std::string completed = "00000000-0000-4000-8000-000000000004";
};

// Saves the four transfers (the running one an upload, the rest downloads); fails the test on a
// store error.
InterruptedMix seed_interrupted_mix(state::TransferStore& store);

}  // namespace lanternwick::testing

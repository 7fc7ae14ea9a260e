#include "app/shell/launch_hand_over.h"

namespace lanternwick::shell {

// Until the single-instance facility is built every launch starts its own instance.
bool hand_over_launch(std::span<char* const>) { return false; }

}  // namespace lanternwick::shell

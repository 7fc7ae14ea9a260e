#include <algorithm>

#include "app/automation/test_hooks.h"

namespace lanternwick::automation {

bool automation_requested(std::span<const std::string> args) {
  if (args.empty()) return false;
  const auto rest = args.subspan(1);
  return std::ranges::find(rest, kAutomationFlag) != rest.end();
}

}  // namespace lanternwick::automation

/*
 * Strips the launch flag, repeats included, from the arguments after the first and reports whether
 * any was there.
 */
#include <algorithm>

#include "app/automation/test_hooks.h"

namespace lanternwick::automation {

bool take_automation_flag(std::vector<std::string>& args) {
  // With no program name to skip, begin() + 1 would step past the end.
  if (args.empty()) return false;
  const auto kept = std::remove(args.begin() + 1, args.end(), kAutomationFlag);
  const bool found = kept != args.end();
  args.erase(kept, args.end());
  return found;
}

}  // namespace lanternwick::automation

// A stand-in for a second launch of the application: runs the single-instance step of start-up
// with its own arguments and ends with the code that step gives (0 when handed over), or 3 when
// it found no running instance and would have become the primary.
//
//   lanternwick_hand_over_child [ARG...]      (the folder comes from XDG_RUNTIME_DIR / TMPDIR)

#include <string>
#include <vector>

#include "app/shell/instance/launch_hand_over.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  lanternwick::shell::LaunchHandOver launch = lanternwick::shell::hand_over_or_become_primary(args);
  if (launch.exit_code) return *launch.exit_code;
  return 3;
}

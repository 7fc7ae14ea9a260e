// The hooks of this build: each desktop facility installs itself here, and each setup step that
// needs the toolkit replaces its stand-in.
#include "app/shell/desktop_shell.h"
#include "app/shell/gtk_app_handle.h"

namespace lanternwick::shell {

SetupSteps desktop_setup_steps() {
  SetupSteps steps = default_setup_steps();
  return steps;
}

void install_desktop_facilities(GtkAppHandle&) {}

}  // namespace lanternwick::shell

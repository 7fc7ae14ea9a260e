// The hooks of this build: each desktop facility installs itself here, and each setup step that
// needs the toolkit replaces its stand-in.
#include <memory>

#include "app/shell/desktop/desktop_shell.h"
#include "app/shell/desktop/gtk_app_handle.h"
#include "app/shell/tray/indicator_tray.h"
#include "app/shell/tray/notification_service.h"
#include "app/shell/tray/tray_controller.h"
#include "app/shell/tray/tray_icon_file.h"
#include "app/shell/window/app_config.h"

namespace lanternwick::shell {

SetupSteps desktop_setup_steps() {
  SetupSteps steps = default_setup_steps();
  steps.init_tray = [](const SetupEnv& env, const app::AppState&) {
    std::optional<RgbaImage> icon;
    if (auto pixels = default_icon_rgba(); !pixels.empty()) {
      icon = RgbaImage{kIconSize, kIconSize, pixels};
    }
    return init_tray(*env.app, make_indicator_tray_backend(tray_runtime_dir()), icon);
  };
  return steps;
}

void install_desktop_facilities(GtkAppHandle& app) {
  app.set_notifier(std::make_unique<NotificationService>(std::string(kTrayTitle)));
}

}  // namespace lanternwick::shell

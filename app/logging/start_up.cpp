/*
 * Brings the process up in a fixed order: the log folder is found, logging starts on it, and only
 * then come the panic hook and the first event.
 */
#include "app/logging/start_up.h"

#include <cstdio>
#include <cstdlib>

#include "app/logging/logging.h"
#include "app/logging/panic.h"
#include "app/platform/data_dirs.h"
#include "core/log/log.h"

#ifndef LANTERNWICK_VERSION
#error "the build defines LANTERNWICK_VERSION"
#endif

namespace lanternwick::app {

std::string_view app_version() noexcept { return LANTERNWICK_VERSION; }

void begin_start_up(const EnvReader& env) {
  LoggingSetup setup;
  setup.folder = log_dir(env);
  setup.env = env;
  auto started = start_logging(setup);
  if (!started) {
    std::fprintf(stderr, "vazuzozoze-zada: cannot start logging: %s\n",
                 started.error().display().c_str());
    // _Exit runs no static destructors or atexit handlers, so nothing half set up is touched.
    std::_Exit(kPanicExitCode);
  }
  install_panic_hook();
  log::info(kAppLogTarget, kStartingMessage, {{"version", app_version()}});
}

}  // namespace lanternwick::app

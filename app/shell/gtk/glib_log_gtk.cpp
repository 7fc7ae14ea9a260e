#include <glib.h>

#include <string>

#include "app/shell/gtk/glib_log.h"
#include "core/log/log.h"

namespace lanternwick::shell {
namespace {

log::Level level_of(GLogLevelFlags flags) {
  if (flags & G_LOG_LEVEL_ERROR) return log::Level::kError;
  // CRITICAL is what the toolkit's assertions ("gtk_widget_show: assertion ... failed") log: a
  // programming slip in a library call that the toolkit survives, not an error of the application.
  if (flags & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) return log::Level::kWarn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return log::Level::kInfo;
  return log::Level::kDebug;
}

GLogWriterOutput write_to_log(GLogLevelFlags flags, const GLogField* fields, gsize count,
                              gpointer) {
  std::string domain = "default";
  std::string message;
  for (gsize i = 0; i < count; ++i) {
    const GLogField& field = fields[i];
    const std::string_view key = field.key;
    if (key != "MESSAGE" && key != "GLIB_DOMAIN") continue;
    const auto* text = static_cast<const char*>(field.value);
    if (text == nullptr) continue;
    std::string value =
        field.length < 0 ? std::string(text) : std::string(text, static_cast<size_t>(field.length));
    if (key == "MESSAGE") message = std::move(value);
    if (key == "GLIB_DOMAIN") domain = std::move(value);
  }
  log::event(level_of(flags), "glib::" + domain, message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_messages_to_log() { g_log_set_writer_func(&write_to_log, nullptr, nullptr); }

}  // namespace lanternwick::shell

/*
 * Wires the test hooks into the desktop shell's options. Nothing acts at once: the functions
 * stored here run later, when the shell calls them. One puts file-driven dialogs in place; the
 * others mark the window as automated and connect WebKit's signals once it is built. From then on
 * a starting session is given the application's details and the existing view, and closing that
 * view exits the process.
 */
#include <webkit2/webkit2.h>

#include <charconv>
#include <cstdlib>
#include <memory>
#include <utility>

#include "app/automation/scripted_dialogs.h"
#include "app/automation/test_hooks.h"
#include "app/logging/start_up.h"
#include "app/shell/desktop/gtk_app_handle.h"
#include "app/shell/gtk/main_thread.h"
#include "app/shell/window/app_config.h"
#include "app/shell/window/main_window.h"

namespace lanternwick::automation {
namespace {

// "0.1.7" as its three numbers; a part that is missing or not a number counts 0.
void set_version(WebKitApplicationInfo* info, std::string_view version) {
  // from_chars leaves its target alone when no digit leads, so these zeros stand for bad or
  // missing parts. It stops at the first non-digit: "1.4rc.2" gives 1, 4, 2 and "2.x" gives 2, 0,
  // 0.
  guint64 parts[3] = {0, 0, 0};
  for (auto& part : parts) {
    const std::size_t dot = version.find('.');
    const std::string_view text = version.substr(0, dot);
    std::from_chars(text.data(), text.data() + text.size(), part);
    version = dot == std::string_view::npos ? std::string_view() : version.substr(dot + 1);
  }
  webkit_application_info_set_version(info, parts[0], parts[1], parts[2]);
}

// Hands back the main view, passed as the signal's user data, instead of creating one.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer view) {
  return WEBKIT_WEB_VIEW(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(shell::kProductName).c_str());
  set_version(info, app::app_version());
  webkit_automation_session_set_application_info(session, info);
  // Drops the reference made by webkit_application_info_new; the session keeps its own.
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&on_create_web_view), view);
}

void on_view_closed(WebKitWebView*, gpointer app) { static_cast<host::AppHandle*>(app)->exit(0); }

void enable_automation(shell::MainWindow& window, host::AppHandle& app) {
  WebKitWebView* view = window.web_view();
  WebKitWebContext* context = webkit_web_view_get_context(view);
  // The handlers receive plain pointers and own nothing, so the view and the app handle must
  // outlive the connections.
  g_signal_connect(context, "automation-started", G_CALLBACK(&on_automation_started), view);
  g_signal_connect(view, "close", G_CALLBACK(&on_view_closed), &app);
  webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view),
                                                              TRUE);
}

}  // namespace

void install_test_hooks(shell::DesktopShellOptions& options, bool automation) {
  const char* dialogs = std::getenv(std::string(kTestDialogsVariable).c_str());
  // A variable that is set but empty counts as unset.
  if (dialogs != nullptr && *dialogs != '\0') {
    // The earlier function is moved into the new one and runs first, so the scripted dialogs
    // replace any it installed.
    options.install_facilities = [next = std::move(options.install_facilities),
                                  file = std::filesystem::path(dialogs)](shell::GtkAppHandle& app) {
      if (next) next(app);
      app.set_dialogs(std::make_unique<ScriptedDialogs>(
          file, [](std::function<void()> work) { shell::run_on_main(std::move(work)); }));
    };
  }
  if (automation) {
    // The mark goes into the window options because WebKit accepts it only when the view is
    // constructed.
    options.adjust_window = [](shell::MainWindowOptions& window) {
      window.controlled_by_automation = true;
    };
    // The app handle lives as long as the process (run_desktop keeps it).
    options.window_built = [](shell::MainWindow& window, host::AppHandle& app) {
      enable_automation(window, app);
    };
  }
}

}  // namespace lanternwick::automation

#pragma once
// This folder (app/shell/window) is the window and what it shows: the build-time configuration and
// the application context built from it, the embedded front end and our scheme that serves it
// (asset_source), the navigation rules, drop payloads, the web view, and the command bridge with
// its router into the dispatcher. It stands on the command layer (app/commands), the host, state
// and updater records, app/platform and app/logging, and of the shell only on the toolkit helpers
// (gtk/).
//
// MainWindow: the window "main" and its web view, on the toolkit (main_window_gtk.cpp).
//
// It opens at 1280 x 860 (minimum 960 x 640, placed by the window manager) with the built-in
// icon, and shows `start_url`. The view:
//   - serves our scheme (lanternwick://localhost/) from `assets`, secure and CORS-enabled, each
//     answer with the Content-Type and the content-security policy; anything else is 404;
//   - keeps its website data (localStorage included) in `data_dir`/"webview" and its cache in
//     `data_dir`/"webview-cache", both made 0700 first (and tightened when ours and wider);
//   - runs its page in a web process inside the toolkit's sandbox (web_sandbox.h) wherever the
//     sandbox can run, and grants that sandbox no path of ours: the page's files come over our
//     scheme from this process, and its storage is kept by the network process. Where the
//     sandbox cannot run, the window logs kNoWebSandboxWarning once, with the reason, and shows
//     the page without it;
//   - runs Object.freeze(Object.prototype) at document start in every frame;
//   - keeps the main frame on the application's pages (decide): links to other http and https
//     addresses go to `open_externally`, the rest are refused; new windows are never opened;
//   - passes the page's bridge calls (window.webkit.messageHandlers.lanternwick.postMessage(
//     {cmd, args})) to `on_call` only while it shows an application page; a call of any other page
//     runs nothing and gets no answer (its promise resolves undefined). The reply resolves the
//     page's promise with the answer's JSON text, or rejects it with the failure's text;
//   - delivers emit()s as window.__lanternwickEmit(event, payloadText), the two texts passed as
//     values, never pasted into script text;
//   - turns files dragged in from the desktop into "drag-enter", "drag-over", "drag-drop"
//     {paths} and "drag-leave" (through `on_drag_event`); drags begun inside the page stay the
//     page's own;
//   - asks `on_close_request` when the user closes the window, and never closes by itself.
// Construct, use and destroy on the main thread after gtk_init; replies may come from any thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/commands/call/invoke.h"
#include "app/host/app_handle.h"
#include "app/shell/window/app_config.h"
#include "app/shell/window/asset_source.h"
#include "app/shell/window/navigation_policy.h"
#include "app/shell/window/web_sandbox.h"

struct _WebKitWebView;
struct _GtkWindow;

namespace lanternwick::shell {

struct MainWindowOptions {
  std::filesystem::path data_dir;
  std::string start_url{kStartUrl};
  AssetSource assets = embedded_asset_source();
  NavigationRules rules;
  // Test seam: replaces the navigation decision (decide_navigation(uri, rules) by default).
  std::function<NavigationDecision(std::string_view uri)> decide;
  bool developer_extras = false;
  // Test seam: where the sandbox's helpers are looked for.
  WebSandboxTools sandbox_tools;
  // The default opens the desktop's browser.
  std::function<void(const std::string& uri)> open_externally;
  std::function<void()> on_close_request;
  // A bridge call of an application page. `reply` may be called once, on any thread.
  std::function<void(std::string name, std::string args_json,
                     std::function<void(commands::Answer)> reply)>
      on_call;
  // A desktop drag, as an event and its JSON payload (main thread).
  std::function<void(std::string_view event, std::string payload)> on_drag_event;
  // A new page was committed to the main frame (its subscriptions start afresh).
  std::function<void()> on_page_loaded;
#ifdef LANTERNWICK_TEST_HOOKS
  // End-to-end runs: the web context allows automation and the view is built as one a WebDriver
  // session may drive ("is-controlled-by-automation", construct-only).
  bool controlled_by_automation = false;
#endif
};

class MainWindow {
 public:
  explicit MainWindow(MainWindowOptions options);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Shows the window and loads the start page.
  void open();

  // Delivers an event to the page, when it is an application page (dropped otherwise).
  void emit(std::string_view event, std::string_view payload);

  host::FacilityResult<void> show();
  host::FacilityResult<void> unminimize();
  host::FacilityResult<void> set_focus();
  bool is_visible() const;

  // For tests of the toolkit layer.
  _WebKitWebView* web_view() const noexcept;
  _GtkWindow* gtk_window() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lanternwick::shell

/*
 * Puts a WebKit view in a GTK window and joins both to the application through the callbacks in
 * MainWindowOptions. The toolkit hands each static handler the address of the window's Impl, which
 * holds the options and the drag state the handlers share. Page calls come in through on_message
 * and are answered later on the main thread; events go out through emit, which runs a small script
 * in the page. The constructor prepares the web context, the content manager, the view and the
 * window in that order, since the view is built from the first two. Nothing is loaded until
 * open().
 */
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/logging/logging.h"
#include "app/logging/panic.h"
#include "app/platform/private_files.h"
#include "app/shell/gtk/main_thread.h"
#include "app/shell/window/drop_payload.h"
#include "app/shell/window/main_window.h"
#include "core/json/writer.h"
#include "core/log/log.h"

namespace lanternwick::shell {
namespace {

constexpr const char* kBridgeHandler = "lanternwick";
constexpr const char* kUriList = "text/uri-list";

// Calls the page's receiver with the two texts as arguments: they arrive as values.
constexpr const char* kEmitScript =
    "if (typeof window.__lanternwickEmit === 'function') window.__lanternwickEmit(event, payload);";

template <class T>
struct GObjectDeleter {
  void operator()(T* p) const { g_object_unref(p); }
};

// Parsing runs with exceptions off, so malformed text gives a value that is not a string and is
// returned as it stands. The JSON text "no room", quotes included, becomes no room without them.
std::string json_text_of_failure(const commands::Answer& answer) {
  // A failure is a JSON string; the page receives its text.
  auto parsed = nlohmann::json::parse(answer.json, nullptr, false);
  if (parsed.is_string()) return parsed.get<std::string>();
  return answer.json;
}

void open_with_desktop(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    log::warn(app::kAppLogTarget, "could not open a link in the browser",
              {{"error", error != nullptr ? error->message : "unknown"}});
    g_clear_error(&error);
  }
}

// Gives an empty string for an address that does not parse or has no host. The host is copied
// because the pointer from g_uri_get_host belongs to `parsed`, which is released before the
// return.
std::string host_of(const char* uri) {
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return {};
  std::string host = g_uri_get_host(parsed) != nullptr ? g_uri_get_host(parsed) : "";
  g_uri_unref(parsed);
  return host;
}

nlohmann::json position(gint x, gint y) { return {{"x", x}, {"y", y}}; }

}  // namespace

struct MainWindow::Impl {
  // Moved in first by the constructor; the handlers read the callbacks and rules from here for as
  // long as the window lives.
  MainWindowOptions options;
  GtkWidget* window = nullptr;
  // Not a reference of our own: the window holds the view as its child, and destroying the window
  // releases it. `content` and `context` each carry one reference that the destructor drops.
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  WebKitWebContext* context = nullptr;

  // A drag from outside the application, between its first motion and its end.
  bool drag_entered = false;
  // Set when a drop begins and cleared once its data arrives. It tells on_drag_data that the data
  // belongs to a drop, and keeps the delayed leave from being reported.
  bool drag_dropping = false;

  // Judged by the view's current address at each call, so the answer changes as the main frame
  // navigates. Before anything is loaded the address is null, which counts as no application page.
  bool showing_app_page() const {
    const char* uri = webkit_web_view_get_uri(view);
    return uri != nullptr && is_app_page(uri, options.rules);
  }

  NavigationDecision decide(std::string_view uri) const {
    if (options.decide) return options.decide(uri);
    return decide_navigation(uri, options.rules);
  }

  // Every toolkit callback that reaches application code goes through a panic boundary: an
  // exception must never unwind into the toolkit's C frames (that ends the process).
  void drag_event(std::string_view event, const nlohmann::json& payload) {
    // Writing the JSON happens inside the guard too, because the writer can throw as well as the
    // callback.
    app::run_guarded([&] {
      if (options.on_drag_event) options.on_drag_event(event, json::write_compact(payload));
    });
  }
  void drag_event_text(std::string_view event, std::string payload) {
    app::run_guarded([&] {
      if (options.on_drag_event) options.on_drag_event(event, std::move(payload));
    });
  }

  // ---- the scheme

  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // Stays empty both when nothing was found and when the lookup threw; `looked_up` tells the two
    // apart, as 404 or 500.
    std::optional<ServedFile> file;
    // Every request is answered: one whose lookup threw gets a 500.
    const bool looked_up = app::run_guarded([&] {
      // The scheme alone is not enough: an address with our scheme but another host skips the
      // lookup and ends as 404.
      if (host_of(uri) == kAssetHost && self->options.assets) {
        const char* path = webkit_uri_scheme_request_get_path(request);
        file = self->options.assets(path != nullptr ? path : "/");
      }
    });
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy",
                                std::string(kContentSecurityPolicy).c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    // For a failure this text is both the body and the reason phrase passed to set_status below.
    std::string body = file          ? std::move(file->body)
                       : looked_up ? std::string("Not Found")
                                   : std::string("Internal Server Error");
    const gsize size = body.size();
    // g_bytes_new copies the body, and the stream keeps its own reference to the copy. WebKit can
    // therefore go on reading after this function has returned and `body` is gone.
    GBytes* bytes = g_bytes_new(body.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    if (file) {
      webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
      webkit_uri_scheme_response_set_status(response, 200, "OK");
    } else {
      webkit_uri_scheme_response_set_content_type(response, "text/plain");
      webkit_uri_scheme_response_set_status(response, looked_up ? 404 : 500, body.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  // ---- the bridge

  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Any other page gets no answer and runs nothing: returning without a reply lets WebKit
    // resolve the call with undefined.
    if (!self->showing_app_page() || !self->options.on_call) return TRUE;
    // Checked before the properties are read, as only an object can carry `cmd` and `args`.
    if (!jsc_value_is_object(message)) {
      webkit_script_message_reply_return_error_message(reply, "invalid bridge call");
      return TRUE;
    }
    JSCValue* cmd = jsc_value_object_get_property(message, "cmd");
    JSCValue* args = jsc_value_object_get_property(message, "args");
    std::string name;
    std::string args_json;
    const bool named = jsc_value_is_string(cmd);
    // Missing or null arguments leave `args_json` empty, which the bridge takes as no arguments. A
    // message {cmd: "x", args: {a: 1}} gives the name x and the text {"a":1}.
    if (named) {
      char* text = jsc_value_to_string(cmd);
      name = text;
      g_free(text);
      if (!jsc_value_is_undefined(args) && !jsc_value_is_null(args)) {
        char* json = jsc_value_to_json(args, 0);
        if (json != nullptr) args_json = json;
        g_free(json);
      }
    }
    // Both property values are owned references, even when they hold undefined, so they are
    // released before the early return for a message without a name.
    g_object_unref(cmd);
    g_object_unref(args);
    if (!named) {
      webkit_script_message_reply_return_error_message(reply, "invalid bridge call");
      return TRUE;
    }

    // The answer may come long after this handler returns, so the reply and the script context are
    // each kept alive by a reference. The main-thread task below gives both back once it has
    // answered.
    webkit_script_message_reply_ref(reply);
    auto* js = static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(message)));
    // Answered once: a call that threw after answering is not answered again.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto answer_on_main = [reply, js, answered](commands::Answer answer) {
      // exchange returns the previous value: the first answer sees false and goes on, a later one
      // sees true and stops. This also keeps the two references from being released twice,
      // whichever threads the answers come from.
      if (answered->exchange(true)) return;
      // The application may answer on any thread, while the WebKit and script objects are to be
      // used on the main one. The answer is moved into the task, so it does not depend on the
      // caller's stack.
      run_on_main([reply, js, answer = std::move(answer)] {
        if (answer.ok) {
          // The page gets a string holding the JSON text, not a parsed object.
          JSCValue* value = jsc_value_new_string(js, answer.json.c_str());
          webkit_script_message_reply_return_value(reply, value);
          g_object_unref(value);
        } else {
          webkit_script_message_reply_return_error_message(reply,
                                                           json_text_of_failure(answer).c_str());
        }
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
      });
    };
    const bool called = app::run_guarded([&] {
      self->options.on_call(std::move(name), std::move(args_json), answer_on_main);
    });
    // Reached when the callback threw, so that the page's promise does not stay pending. If it had
    // already answered before throwing, the shared flag makes this call do nothing.
    if (!called) answer_on_main(commands::Answer{false, std::string(commands::kUnansweredText)});
    return TRUE;
  }

  // ---- navigation

  static gboolean on_decide(WebKitWebView*, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // FALSE leaves responses to WebKit's default handling. The cast below is valid only for the
    // two remaining types, navigation and new window.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    // The action and its request are borrowed from the decision, so neither is released here.
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    const std::string target = uri != nullptr ? uri : "";
    // A decision that throws refuses the navigation.
    NavigationDecision verdict = NavigationDecision::kRefuse;
    (void)app::run_guarded([&] { verdict = self->decide(target); });
    // An allowed address is dropped here as well: a link to one of our own pages that asks for a
    // new window does nothing, while an outside link is handed on.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // No second window: an outside link still reaches the browser.
      webkit_policy_decision_ignore(decision);
      if (verdict == NavigationDecision::kOpenExternally) self->open_externally(target);
      return TRUE;
    }
    switch (verdict) {
      case NavigationDecision::kAllow:
        webkit_policy_decision_use(decision);
        break;
      case NavigationDecision::kOpenExternally:
        webkit_policy_decision_ignore(decision);
        self->open_externally(target);
        break;
      case NavigationDecision::kRefuse:
        webkit_policy_decision_ignore(decision);
        break;
    }
    return TRUE;
  }

  // Has a guard of its own because on_decide, a toolkit callback, calls it outside any other.
  // Without a callback in the options the desktop's default handler is launched, and its failure
  // is only logged.
  void open_externally(const std::string& uri) {
    app::run_guarded([&] {
      if (options.open_externally) {
        options.open_externally(uri);
      } else {
        open_with_desktop(uri);
      }
    });
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Committed is the point where the new page replaces the old one. At the earlier load events
    // the old page is still shown and its subscriptions still count.
    if (event == WEBKIT_LOAD_COMMITTED && self->options.on_page_loaded) {
      app::run_guarded([&] { self->options.on_page_loaded(); });
    }
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // handled as a new-window decision
  }

  // ---- closing

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->options.on_close_request) app::run_guarded([&] { self->options.on_close_request(); });
    return TRUE;  // the window never closes by itself
  }

  // ---- drags from the desktop

  static bool from_outside(GdkDragContext* context) {
    // GTK knows the source widget only for drags begun in this process; null therefore means
    // another application.
    return gtk_drag_get_source_widget(context) == nullptr;
  }

  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                                 gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // FALSE passes the page's own drags on to the view's built-in handling.
    if (!from_outside(context)) return FALSE;
    // Tells the source that a copy would be accepted here; without a status it has no sign that it
    // may drop.
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    // The first motion sends "drag-enter" and then "drag-over" with the same position; later
    // motions send only "drag-over". Clearing `drag_dropping` keeps an earlier drop whose data
    // never came from affecting this drag.
    if (!self->drag_entered) {
      self->drag_entered = true;
      self->drag_dropping = false;
      self->drag_event("drag-enter", {{"position", position(x, y)}});
    }
    self->drag_event("drag-over", {{"position", position(x, y)}});
    return TRUE;
  }

  static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!from_outside(context)) return;
    // Keeps the view's built-in leave handler from running for a drag that is handled here.
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // The toolkit also sends a leave just before a drop; a drop that follows cancels it.
    g_idle_add(
        [](gpointer d) -> gboolean {
          auto* impl = static_cast<Impl*>(d);
          // By the time the idle task runs, a drop that followed the leave has set
          // `drag_dropping`, or its data has already cleared `drag_entered`. Either one silences
          // the leave. When the pointer simply left, both tests pass, and the next motion counts
          // as a new entry.
          if (impl->drag_entered && !impl->drag_dropping) {
            impl->drag_entered = false;
            impl->drag_event("drag-leave", nullptr);
          }
          return G_SOURCE_REMOVE;
        },
        self);
  }

  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                               gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!from_outside(context)) return FALSE;
    // Set before the data is asked for, since on_drag_data ignores data that arrives while the
    // flag is clear.
    self->drag_dropping = true;
    // Only requests the list of addresses; it arrives through the "drag-data-received" signal,
    // where the drop is finished.
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
    return TRUE;
  }

  static void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                           GtkSelectionData* selection, guint, guint time, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Data that no drop of ours asked for is left to the view's built-in handler.
    if (!from_outside(context) || !self->drag_dropping) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> paths;
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
      // An address that is not a local file, such as an https link, converts to null and is
      // skipped. If none converts, "drag-drop" is still sent, with an empty list.
      for (gchar** it = uris; *it != nullptr; ++it) {
        // The file name's own bytes: not necessarily UTF-8.
        if (gchar* path = g_filename_from_uri(*it, nullptr, nullptr)) {
          paths.emplace_back(path);
          g_free(path);
        }
      }
      g_strfreev(uris);
    }
    // Both flags are cleared before any application code runs, so the state is ready for the next
    // drag even if building or delivering the payload fails.
    self->drag_entered = false;
    self->drag_dropping = false;
    // Reports success without asking the source to delete its files, because the drop is a copy.
    gtk_drag_finish(context, TRUE, FALSE, time);
    std::string payload;
    // A payload that could not be built sends no event. It is JSON text already, hence
    // drag_event_text: drag_event would encode it a second time.
    if (app::run_guarded([&] { payload = drop_payload(paths, x, y); })) {
      self->drag_event_text("drag-drop", std::move(payload));
    }
  }
};

MainWindow::MainWindow(MainWindowOptions options) : impl_(std::make_unique<Impl>()) {
  // Impl lives on the heap at a fixed address, which the registrations below pass to the toolkit
  // as handler data. It must not be replaced while the window lives.
  Impl& s = *impl_;
  s.options = std::move(options);

  const std::string data = (s.options.data_dir / "webview").string();
  const std::string cache = (s.options.data_dir / "webview-cache").string();
  // The page's storage holds the user's rooms and settings: made ours alone before the view
  // creates anything in it, which it would do as the umask says.
  for (const std::string& folder : {data, cache}) (void)app::make_private_folder(folder);
  WebKitWebsiteDataManager* store = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  s.context = webkit_web_context_new_with_website_data_manager(store);
  // The context holds its own reference to the data manager, so ours can go at once.
  g_object_unref(store);
  // Now or never: the sandbox cannot be turned on once the context has started a web process,
  // which its first view does.
  if (auto sandbox = probe_web_sandbox(s.options.sandbox_tools); sandbox) {
    webkit_web_context_set_sandbox_enabled(s.context, TRUE);
  } else {
    log::warn(app::kAppLogTarget, kNoWebSandboxWarning, {{"error", sandbox.error()}});
  }

  const std::string scheme(kAssetScheme);
  // The scheme, and its standing as secure and CORS-enabled, is set up before the view exists, so
  // the first load already finds it.
  webkit_web_context_register_uri_scheme(s.context, scheme.c_str(), &Impl::serve, &s, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(s.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  s.content = webkit_user_content_manager_new();
  const std::string freeze(kFreezePrototypeScript);
  WebKitUserScript* script =
      webkit_user_script_new(freeze.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(s.content, script);
  webkit_user_script_unref(script);
  // Connected before the handler is registered, so that no message can arrive unheard in between.
  // The detail after "::" must equal kBridgeHandler, or on_message is never called.
  g_signal_connect(s.content, "script-message-with-reply-received::lanternwick",
                   G_CALLBACK(&Impl::on_message), &s);
  webkit_user_content_manager_register_script_message_handler_with_reply(s.content, kBridgeHandler,
                                                                         nullptr);

#ifdef LANTERNWICK_TEST_HOOKS
  const gboolean automation = s.options.controlled_by_automation ? TRUE : FALSE;
  if (automation) webkit_web_context_set_automation_allowed(s.context, TRUE);
  s.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.context,
                                        "user-content-manager", s.content,
                                        "is-controlled-by-automation", automation, nullptr));
#else
  // The context and the content manager can be given only at construction, so both have to be
  // ready by now. The view takes its own references to them.
  s.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.context,
                                        "user-content-manager", s.content, nullptr));
#endif
  WebKitSettings* settings = webkit_web_view_get_settings(s.view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, s.options.developer_extras);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // All view signals are connected before open() starts the first load, so that load passes
  // through on_decide and on_load_changed too.
  g_signal_connect(s.view, "decide-policy", G_CALLBACK(&Impl::on_decide), &s);
  g_signal_connect(s.view, "create", G_CALLBACK(&Impl::on_create), &s);
  g_signal_connect(s.view, "load-changed", G_CALLBACK(&Impl::on_load_changed), &s);
  g_signal_connect(s.view, "drag-motion", G_CALLBACK(&Impl::on_drag_motion), &s);
  g_signal_connect(s.view, "drag-leave", G_CALLBACK(&Impl::on_drag_leave), &s);
  g_signal_connect(s.view, "drag-drop", G_CALLBACK(&Impl::on_drag_drop), &s);
  g_signal_connect(s.view, "drag-data-received", G_CALLBACK(&Impl::on_drag_data), &s);

  s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(s.window);
  gtk_window_set_title(window, std::string(kMainWindow.title).c_str());
  gtk_window_set_default_size(window, kMainWindow.width, kMainWindow.height);
  GdkGeometry hints{};
  hints.min_width = kMainWindow.min_width;
  hints.min_height = kMainWindow.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window, GTK_WIN_POS_NONE);
  gtk_window_set_resizable(window, TRUE);
  auto icon = default_icon_rgba();
  // The pixbuf does not copy the pixels but points at them, with no release function; this works
  // because the icon is a constant that lives as long as the program. A row is four bytes per
  // pixel, 128 bytes for 32 pixels.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSize,
                                               kIconSize, kIconSize * 4, nullptr, nullptr);
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
  g_signal_connect(s.window, "delete-event", G_CALLBACK(&Impl::on_delete), &s);
  // The view starts with a floating reference, which the container takes over here; from now on
  // the window owns it.
  gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
}

MainWindow::~MainWindow() {
  // The window goes first and takes the view along, while the content manager and the context it
  // was built from still hold our references.
  if (impl_->window != nullptr) gtk_widget_destroy(impl_->window);
  if (impl_->content != nullptr) g_object_unref(impl_->content);
  if (impl_->context != nullptr) g_object_unref(impl_->context);
}

void MainWindow::open() {
  gtk_widget_show_all(impl_->window);
  webkit_web_view_load_uri(impl_->view, impl_->options.start_url.c_str());
}

// Sends without waiting: no completion callback is given, so a script failure in the page is not
// reported back.
void MainWindow::emit(std::string_view event, std::string_view payload) {
  if (!impl_->showing_app_page()) return;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  // Copied because a string_view need not end in a zero byte, which the "s" format relies on.
  const std::string event_text(event);
  const std::string payload_text(payload);
  // The dictionary keys become the names of the script's parameters, so they must stay `event` and
  // `payload` as kEmitScript uses them.
  g_variant_dict_insert(&args, "event", "s", event_text.c_str());
  g_variant_dict_insert(&args, "payload", "s", payload_text.c_str());
  // The length -1 means the script ends at its zero byte. The variant from g_variant_dict_end is
  // floating, and the call takes it over, so nothing is released here.
  webkit_web_view_call_async_javascript_function(impl_->view, kEmitScript, -1,
                                                 g_variant_dict_end(&args), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

// GTK reports no failure for this request or the two below, so success here means that it was
// made, not that the window manager has carried it out.
host::FacilityResult<void> MainWindow::show() {
  gtk_widget_show(impl_->window);
  return {};
}

host::FacilityResult<void> MainWindow::unminimize() {
  gtk_window_deiconify(GTK_WINDOW(impl_->window));
  return {};
}

host::FacilityResult<void> MainWindow::set_focus() {
  gtk_window_present(GTK_WINDOW(impl_->window));
  return {};
}

// Reads the widget's visible flag: a minimised or covered window still counts as visible.
bool MainWindow::is_visible() const { return gtk_widget_is_visible(impl_->window); }

// Both pointers are borrowed and end with this MainWindow; a caller must not release them.
_WebKitWebView* MainWindow::web_view() const noexcept { return impl_->view; }
_GtkWindow* MainWindow::gtk_window() const noexcept { return GTK_WINDOW(impl_->window); }

}  // namespace lanternwick::shell

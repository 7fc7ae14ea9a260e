/*
 * Drives GTK and WebKit from a test without gtk_main. spin_until turns the default main context by
 * hand, and run_js starts a script and relies on spin_until to let the callback arrive. The two
 * sides of run_js share one heap object, which the caller frees only after the callback has
 * finished.
 */
#include "tests/gui/gui_support.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace lanternwick::testing {

bool start_gtk() {
  // The first call's answer is kept, so a failed start is not tried again.
  static const bool started = gtk_init_check(nullptr, nullptr);
  return started;
}

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A periodic source wakes the loop so that `done` is asked even when nothing else happens.
  guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = done();
  while (!ok && std::chrono::steady_clock::now() < deadline) {
    // TRUE blocks until a source is ready; the 10 ms tick bounds that wait, so the deadline is
    // still checked.
    g_main_context_iteration(nullptr, TRUE);
    ok = done();
  }
  g_source_remove(tick);
  return ok;
}

std::optional<std::string> run_js(_WebKitWebView* view, const std::string& body) {
  struct Outcome {
    bool finished = false;
    std::string text;
  };
  // Left to the callback when the script never ends, so a late answer writes to live memory.
  auto* outcome = new Outcome;
  // A body of "return 1 + 1" gives "2", and one without a return gives "undefined".
  const std::string wrapped = "try { return String(await (async () => { " + body +
                              " })()); } catch (e) { return 'error: ' + e.message; }";
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        // Null means the call itself failed; what the body throws arrives as an ordinary "error: "
        // text.
        if (value == nullptr) {
          out->text = std::string("script failed: ") + (error ? error->message : "?");
          g_clear_error(&error);
        } else {
          char* text = jsc_value_to_string(value);
          out->text = text;
          g_free(text);
          g_object_unref(value);
        }
        out->finished = true;
      },
      outcome);
  if (!spin_until([&] { return outcome->finished; })) return std::nullopt;
  std::string text = std::move(outcome->text);
  delete outcome;
  return text;
}

}  // namespace lanternwick::testing

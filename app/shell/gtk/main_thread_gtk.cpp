#include <glib.h>

#include <memory>
#include <utility>

#include "app/logging/panic.h"
#include "app/shell/gtk/main_thread.h"

namespace lanternwick::shell {
namespace {

// The main loop is C: an exception leaving the work would end the process, so the work runs
// inside the panic boundary (reported, then dropped).
gboolean run_once(gpointer data) {
  app::run_guarded(*static_cast<std::function<void()>*>(data));
  return G_SOURCE_REMOVE;
}

void drop(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

void run_on_main(std::function<void()> work) {
  if (on_main_thread()) {
    work();
    return;
  }
  // Never g_main_context_invoke: from a worker it may acquire an idle context and run the work
  // right there, off the main thread.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_once, new std::function<void()>(std::move(work)), drop);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace lanternwick::shell
